/*
 * Delays channels in place through a shared ring: call prepare first, then for each block process
 * once per channel and advance once at the end, so that all channels use the same write position.
 */
#include "processor/CompensationDelayLine.h"

void CompensationDelayLine::prepare(int numChannels, int newMaximumDelay, int maximumBlockSize)
{
    maximumDelay = juce::jmax(0, newMaximumDelay);
    // The extra block keeps a full block written at the longest delay from overwriting samples
    // still to be read: 100 plus 64 gives 164.
    ringSize = maximumDelay + juce::jmax(1, maximumBlockSize);
    ring.setSize(juce::jmax(1, numChannels), ringSize, false, false, false);
    reset();
    delay = juce::jmin(delay, maximumDelay);
}

void CompensationDelayLine::reset() noexcept
{
    ring.clear();
    writePosition = 0;
}

void CompensationDelayLine::setDelay(int samples) noexcept { delay = juce::jlimit(0, maximumDelay, samples); }

void CompensationDelayLine::process(int channel, float* data, int n) noexcept
{
    if (channel >= ring.getNumChannels() || n <= 0 || n > ringSize - maximumDelay)
        return;
    float* store = ring.getWritePointer(channel);
    const int w = writePosition;
    const int first = juce::jmin(n, ringSize - w);
    juce::FloatVectorOperations::copy(store + w, data, first);
    if (first < n)
        juce::FloatVectorOperations::copy(store, data + first, n - first);

    // Adding ringSize keeps the index from going negative: position 20 with delay 100 in a ring of
    // 164 reads from 84. Delay 0 returns the samples just stored.
    const int r = (w - delay + ringSize) % ringSize;
    const int firstRead = juce::jmin(n, ringSize - r);
    juce::FloatVectorOperations::copy(data, store + r, firstRead);
    if (firstRead < n)
        juce::FloatVectorOperations::copy(data + firstRead, store, n - firstRead);
}

void CompensationDelayLine::advance(int n) noexcept
{
    if (ringSize > 0)
        writePosition = (writePosition + n) % ringSize;
}
