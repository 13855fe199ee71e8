/*
 * Keeps per-block display values in rings that the audio thread fills and the editor reads through
 * atomic indices. prepare sizes everything, and setPoints raises the frozen flag so that
 * addGateBlock and addReplacementBlock return early while ring lengths and indices change. A
 * replacement block runs in order: trigger marks and delayInput first, then addReplacementBlock,
 * which closes the block.
 */
#include "processor/chain/StemDisplayTaps.h"

#include <juce_core/juce_core.h>

#include <cmath>

StemDisplayTaps::StemDisplayTaps()
{
    gatePeaks.resize(1, 0.0f);
    gateGains.resize(1, 1.0f);
    triggerMarks.resize(1, 0.0f);
    points.store(1);
}

int StemDisplayTaps::inputDelayFor(double sampleRate) noexcept
{
    return (int) (2.0f * 3528.0f * (float) (sampleRate / 44100.0));
}

void StemDisplayTaps::prepare(double sampleRate)
{
    gateDisplayIndex.store(0);
    triggerWriteIndex.store(0);
    triggerClearIndex.store(0);
    setPoints(defaultPoints);

    // The input-peak ring gets d slots more than the displayed points, and setPoints leaves its
    // length alone.
    const int d = inputDelayFor(sampleRate);
    const int n = points.load();
    inputPeaks.allocate(n + d);
    inputPeaks.resize(n + d, 0.0f);
    inputPeaksIndex.store(0);
    inputDelay.assign((size_t) juce::jmax(1, d), 0.0f);
    // With the write index at d - 1 and the read index at 0, a value comes out d - 1 steps after
    // it went in: for d = 4 it is written to slot 3 and read on the fourth step.
    inputWriteIndex = juce::jmax(0, d - 1);
    inputReadIndex = 0;
}

void StemDisplayTaps::setPoints(int requested) noexcept
{
    frozen.store(true);
    const int n = juce::jlimit(1, maxPoints, requested);
    gatePeaks.resize(n, 0.0f);
    gateGains.resize(n, 1.0f);
    triggerMarks.resize(n, 0.0f);
    points.store(n);
    // The modulo brings the indices inside the new length: index 300 becomes 122 at 178 points.
    gateDisplayIndex.store(gateDisplayIndex.load() % n);
    triggerWriteIndex.store(triggerWriteIndex.load() % n);
    triggerClearIndex.store(triggerClearIndex.load() % n);
    frozen.store(false);
}

void StemDisplayTaps::addGateBlock(float peak, float meanGain) noexcept
{
    if (frozen.load())
        return;
    const int index = gateDisplayIndex.load();
    gatePeaks.set(index, peak);
    gateGains.set(index, meanGain);
    gateDisplayIndex.store((index + 1) % juce::jmax(1, points.load()));
}

void StemDisplayTaps::addTriggerMark(float level) noexcept
{
    triggerMarks.set(triggerWriteIndex.load(std::memory_order_relaxed), level);
}

float StemDisplayTaps::delayInput(const float* const* channels, int n) noexcept
{
    const int d = (int) inputDelay.size();
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        // Both channels share one ring, so each frame uses two slots.
        for (int c = 0; c < 2; ++c)
        {
            inputDelay[(size_t) inputWriteIndex] = channels[c][i];
            sum += inputDelay[(size_t) inputReadIndex];
            if (++inputWriteIndex == d)
                inputWriteIndex = 0;
            if (++inputReadIndex == d)
                inputReadIndex = 0;
        }
        peak = juce::jmax(peak, std::abs(sum / 2.0f));
    }
    return peak;
}

void StemDisplayTaps::addReplacementBlock(float inputPeak) noexcept
{
    if (frozen.load())
        return;
    const int n = juce::jmax(1, points.load());
    // The write and clear indices start equal and move together, so the slot for the next block's
    // mark is zeroed before a mark can land in it.
    triggerWriteIndex.store((triggerWriteIndex.load() + 1) % n);
    const int clear = (triggerClearIndex.load() + 1) % n;
    triggerClearIndex.store(clear);
    triggerMarks.set(clear, 0.0f);
    const int index = inputPeaksIndex.load();
    inputPeaks.set(index, inputPeak);
    inputPeaksIndex.store((index + 1) % juce::jmax(1, inputPeaks.size()));
}
