#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Whole-sample delay of a stem chain, per channel: the value that comes out is
// the one that went in `delay` samples earlier. Storage is sized once for the
// largest delay; changing the delay within it never allocates. Works a block
// at a time with at most two copies per ring, instead of per sample.
class CompensationDelayLine
{
public:
    // Not real-time safe.
    void prepare(int numChannels, int maximumDelay, int maximumBlockSize);

    // Clears the stored samples; the line restarts. Real-time safe.
    void reset() noexcept;

    // 0..the maximum delay. Real-time safe.
    void setDelay(int samples) noexcept;
    int getDelay() const noexcept { return delay; }

    // Delays n samples of one channel in place. Real-time safe.
    void process(int channel, float* data, int n) noexcept;
    // Advances the write position after every channel of a block has been processed.
    void advance(int n) noexcept;

private:
    juce::AudioBuffer<float> ring;
    int ringSize = 0;
    int writePosition = 0;
    int delay = 0;
    int maximumDelay = 0;
};
