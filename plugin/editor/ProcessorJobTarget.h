#pragma once

#include "jobclient/JobTarget.h"

class PexoraAudioProcessor;

// The separation job's view of the audio processor.
class ProcessorJobTarget : public JobTarget
{
public:
    explicit ProcessorJobTarget(PexoraAudioProcessor& p) : processor(p) {}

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
    PexoraAudioProcessor& processor;
};
