/*
 * Small utilities for the processor tests: one renders a function of channel and sample into a WAV
 * file, the other moves a parameter the way a host would.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "common/FakePlayHead.h"

#include <functional>

namespace processor_test
{
// Writes a float WAV file; each channel's sample k is value(channel, k).
inline void writeWav(const juce::File& file, int channels, int length, double sampleRate,
                     const std::function<float(int, int)>& value)
{
    // FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::AudioBuffer<float> buffer(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            buffer.setSample(c, k, value(c, k));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), sampleRate, (unsigned) channels, 32, {}, 0));
    writer->writeFromAudioSampleBuffer(buffer, 0, length);
}

// value is in the parameter's own units; hosts speak 0 to 1, hence the conversion. The id must
// exist.
inline void setParameter(juce::AudioProcessorValueTreeState& tree, const juce::String& id, float value)
{
    auto* parameter = tree.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}
}
