/*
 * Delays a block by writing it to a ring and reading it back from an earlier position; prepare
 * sizes the ring and resets the delay, so the owner sets delay afterwards, while clear keeps it.
 */
#include "processor/DelayProcessor.h"

#include "processor/DelayRing.h"

void DelayProcessor::prepare(double newSampleRate, int samplesPerBlock, int numChannels)
{
    // At 48000 Hz with blocks of 512 this gives 96512 samples.
    ringSize = samplesPerBlock + (int) (newSampleRate + newSampleRate);
    ring.setSize(numChannels, ringSize, false, false, false);
    ring.clear();
    writePosition = 0;
    delay = 0;
    sampleRate = newSampleRate;
    channelCount = numChannels;
}

void DelayProcessor::clear() noexcept
{
    ring.clear();
    writePosition = 0;
}

void DelayProcessor::processBlock(const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const int n = input.getNumSamples();
    if (ringSize <= 0 || n <= 0 || n > ringSize)
        return;
    const int d = juce::jlimit(0, ringSize, delay);
    const int channels =
        juce::jmin(channelCount, input.getNumChannels(), output.getNumChannels(), ring.getNumChannels());
    const int w = writePosition;
    // With a ring of 96512, write position 100 and delay 480, reading starts at 96132.
    const int r = (ringSize + w - d) % ringSize;

    for (int c = 0; c < channels; ++c)
        delayRingWriteThenRead(ring.getWritePointer(c), ringSize, w, r, input.getReadPointer(c),
                               output.getWritePointer(c), n);
    // Moved only after the loop, so all channels use the same positions.
    writePosition = (w + n) % ringSize;
}
