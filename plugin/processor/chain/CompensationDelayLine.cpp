/*
 * Writes each block into a ring and reads it back a set number of samples behind. The channels
 * share one write position, so process runs for each channel first and advance once afterwards.
 */
#include "processor/chain/CompensationDelayLine.h"

#include "processor/DelayRing.h"

void CompensationDelayLine::prepare(int numChannels, int newMaximumDelay, int maximumBlockSize)
{
    maximumDelay = juce::jmax(0, newMaximumDelay);
    // The extra block lets a whole block be written before reading without overwriting delayed
    // samples still needed.
    ringSize = maximumDelay + juce::jmax(1, maximumBlockSize);
    ring.setSize(juce::jmax(1, numChannels), ringSize, false, false, false);
    reset();
    // A delay set before this call survives, cut to the new maximum.
    delay = juce::jmin(delay, maximumDelay);
}

void CompensationDelayLine::reset() noexcept
{
    ring.clear();
    writePosition = 0;
}

void CompensationDelayLine::setDelay(int samples) noexcept
{
    delay = juce::jlimit(0, maximumDelay, samples);
}

void CompensationDelayLine::process(int channel, float* data, int n) noexcept
{
    // A block longer than the prepared size is left undelayed.
    if (channel >= ring.getNumChannels() || n <= 0 || n > ringSize - maximumDelay)
        return;
    // Adding ringSize keeps the dividend from going negative: write position 2, delay 4 and size
    // 12 give 10.
    const int readPosition = (writePosition - delay + ringSize) % ringSize;
    delayRingWriteThenRead(ring.getWritePointer(channel), ringSize, writePosition, readPosition, data, data, n);
}

void CompensationDelayLine::advance(int n) noexcept
{
    if (ringSize > 0)
        writePosition = (writePosition + n) % ringSize;
}
