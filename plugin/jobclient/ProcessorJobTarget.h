/*
 * Adapts the plug-in's processor and its helper objects to the JobTarget interface, so that job
 * code needs none of their headers. The classes are only forward declared here, which is enough
 * because Parts holds references.
 */
#pragma once

#include "jobclient/JobTarget.h"

namespace juce
{
class AudioProcessor;
}
class HostState;
class InputRecorder;
class ProjectFolders;
class StemPlayer;

// A job's view of the plug-in's audio processor: its project folders, stems,
// recorder and session values.
class ProcessorJobTarget : public JobTarget
{
public:
    // Groups the references the constructor needs. The target owns none of them, so each object
    // must outlive it.
    struct Parts
    {
        juce::AudioProcessor& processor; // its rate and wrapper
        ProjectFolders& folders;
        StemPlayer& player;
        InputRecorder& recorder;
        HostState& session;
    };
    explicit ProcessorJobTarget(Parts parts);

    juce::File inputFolder() override;
    juce::File stemsFolder() override;
    juce::File lastRecordingFile() override;
    double sampleRate() override;
    bool isStandalone() override;
    void setStemsLoaded(bool loaded) override;
    void loadStems(const juce::File& folder, const juce::StringArray& names) override;
    juce::int64 longestStemLength() override;
    void setInputAudioFile(const juce::File& file) override;
    void markProcessed(const juce::String& mode) override;
    void stopRecording() override;

private:
    Parts parts;
};
