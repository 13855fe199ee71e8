#pragma once

#include <juce_core/juce_core.h>

// What a separation job reads and changes of the audio processor.
class JobTarget
{
public:
    virtual ~JobTarget() = default;

    virtual juce::File inputFolder() = 0;
    virtual juce::File stemsFolder() = 0;
    // The file the last armed recording writes.
    virtual juce::File lastRecordingFile() = 0;
    virtual double sampleRate() = 0;
    // Whether the processor runs in the framework's standalone wrapper.
    virtual bool isStandalone() = 0;

    // Stem-loading thread. loadStems leaves the playable flag cleared.
    virtual void setStemsLoaded(bool loaded) = 0;
    virtual void loadStems(const juce::File& folder, const juce::StringArray& names) = 0;
    virtual juce::int64 longestStemLength() = 0;

    // Message thread.
    virtual void setInputAudioFile(const juce::File& file) = 0;
    virtual void markProcessed(const juce::String& mode) = 0;
    virtual void stopRecording() = 0;
};
