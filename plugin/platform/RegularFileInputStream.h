#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include "platform/RegularFile.h"

// The framework's file stream opens whatever a path names, blocking on a
// FIFO. This stream reads only regular files (see RegularFile).
class RegularFileInputStream : public juce::InputStream
{
public:
    explicit RegularFileInputStream(const juce::File& file);

    bool openedOk() const noexcept { return file.isOpen(); }

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read(void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 newPosition) override;

private:
    platform::RegularFile file;
    juce::int64 position = 0;
};

// An audio reader for a regular file, chosen by the file's extension as
// juce::AudioFormatManager::createReaderFor(File) does; null for anything else.
std::unique_ptr<juce::AudioFormatReader> createRegularFileReader(juce::AudioFormatManager& formats,
                                                                 const juce::File& file);
