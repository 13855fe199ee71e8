#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Ring-buffer delay that keeps monitored signals in step with the reported
// latency. The ring holds two seconds plus one block.
class DelayProcessor
{
public:
    // Sizes and clears the ring; the delay becomes 0. Not for the audio thread.
    void prepare(double sampleRate, int samplesPerBlock, int numChannels);

    // Writes input into the ring and the signal delayed by `delay` into output.
    // Channels beyond the prepared count are not written. Real-time safe.
    void processBlock(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept;

    // Silences the ring and restarts writing at 0. Real-time safe.
    void clear() noexcept;

    int getRingSize() const noexcept { return ringSize; }
    int getWritePosition() const noexcept { return writePosition; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return channelCount; }

    // Delay in samples, set by the owner after prepare; at most the ring size.
    int delay = 0;

private:
    juce::AudioBuffer<float> ring;
    int ringSize = 0;
    int writePosition = 0;
    double sampleRate = 44100.0;
    int channelCount = 2;
};
