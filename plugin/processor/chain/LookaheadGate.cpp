#include "processor/chain/LookaheadGate.h"

#include <cmath>

float LookaheadGate::attackCoefficient(double sampleRate, double attackMs) noexcept
{
    return attackMs <= 0.0 || sampleRate <= 0.0 ? 1.0f
                                                : (float) (1.0 - std::exp(-1.0 / (sampleRate * attackMs * 0.001)));
}

float LookaheadGate::releaseCoefficient(double sampleRate, double releaseMs) noexcept
{
    return releaseMs <= 0.0 || sampleRate <= 0.0 ? 0.0f : (float) std::exp(-1.0 / (sampleRate * releaseMs * 0.001));
}

void LookaheadGate::prepare(double sampleRate, int maximumBlockSize)
{
    lookahead = lookaheadFor(sampleRate);
    ringSize = lookahead + juce::jmax(1, maximumBlockSize);
    detectionRing.setSize(2, ringSize, false, true, false);
    detectionRing.clear();
    delayRing.setSize(2, ringSize, false, true, false);
    delayRing.clear();
    detectionWritePos = delayWritePos = 0;
    // Each read position trails its write position by the look-ahead.
    detectionReadPos = delayReadPos = (ringSize - lookahead) % ringSize;
    gains.assign((size_t) juce::jmax(1, maximumBlockSize), 0.0f);
    gain = 0.0f;
    smoothedGain = 0.0f;
}

void LookaheadGate::step(bool above, const Settings& settings) noexcept
{
    constexpr float closeBelow = 1.0e-4f; // -80 dB
    switch (state)
    {
        case State::closed:
            gain = 0.0f;
            if (above)
                state = State::attack;
            break;
        case State::attack:
            if (!above)
            {
                state = State::release;
                break;
            }
            gain = juce::jlimit(0.0f, 1.0f, gain + (1.0f - gain) * settings.attackCoeff);
            if (gain >= 0.9999f)
            {
                gain = 1.0f;
                state = State::hold;
                holdCounter = settings.holdSamples;
            }
            break;
        case State::hold:
            gain = 1.0f;
            if (above)
                holdCounter = settings.holdSamples;
            else if (holdCounter <= 0)
                state = State::release;
            else
                --holdCounter;
            break;
        case State::release:
            if (above)
            {
                state = State::attack;
                break;
            }
            {
                const float g = gain * settings.releaseCoeff;
                if (settings.releaseCoeff == 0.0f || g <= closeBelow)
                {
                    state = State::closed;
                    gain = 0.0f;
                }
                else
                    gain = juce::jlimit(0.0f, 1.0f, g);
            }
            break;
    }
}

LookaheadGate::BlockLevels LookaheadGate::process(float* const* channels, int n, const Settings& settings) noexcept
{
    // Pieces of at most the prepared block size keep the rings' reads behind their writes.
    BlockLevels levels;
    float gainSum = 0.0f;
    const int piece = juce::jmax(1, (int) gains.size());
    for (int start = 0; start < n; start += piece)
    {
        const int m = juce::jmin(piece, n - start);
        float* part[] = { channels[0] + start, channels[1] + start };
        levels.peak = juce::jmax(levels.peak, processPiece(part, m, settings, gainSum));
    }
    levels.meanGain = n > 0 ? gainSum / (float) n : 0.0f;
    return levels;
}

namespace
{
// Copies n values into a ring at `position`, in at most two pieces.
void writeRing(float* ring, int size, int position, const float* source, int n) noexcept
{
    const int first = juce::jmin(n, size - position);
    juce::FloatVectorOperations::copy(ring + position, source, first);
    if (first < n)
        juce::FloatVectorOperations::copy(ring, source + first, n - first);
}

float largestMagnitude(const float* data, int n) noexcept
{
    const auto range = juce::FloatVectorOperations::findMinAndMax(data, n);
    return juce::jmax(std::abs(range.getStart()), std::abs(range.getEnd()));
}
}

float LookaheadGate::processPiece(float* const* channels, int n, const Settings& settings, float& gainSum) noexcept
{
    const int size = ringSize;
    for (int c = 0; c < 2; ++c)
        writeRing(detectionRing.getWritePointer(c), size, detectionWritePos, channels[c], n);

    // The level in dB (floored at -100) reaches the threshold exactly when the
    // mean square reaches 10^(threshold / 10); comparing squares saves a log per sample.
    const bool alwaysAbove = settings.thresholdDb <= -100.0f;
    const float meanSquareThreshold = (float) std::pow(10.0, (double) settings.thresholdDb / 10.0);

    // The gain per sample first: only it depends on the previous sample, the
    // delay and the products then run a block at a time.
    const float* detect[2] = { detectionRing.getReadPointer(0), detectionRing.getReadPointer(1) };
    float* smoothed = gains.data();
    int readIndex = detectionReadPos;
    for (int i = 0; i < n; ++i)
    {
        const float a = detect[0][readIndex], b = detect[1][readIndex];
        const float meanSquare = (a * a + b * b) / 2.0f;
        step(alwaysAbove || meanSquare >= meanSquareThreshold, settings);
        smoothedGain = 0.9f * smoothedGain + 0.1f * gain;
        smoothed[i] = smoothedGain;
        gainSum += smoothedGain;
        if (++readIndex == size)
            readIndex = 0;
    }

    // The look-ahead is shorter than the ring by at least a block, so the
    // block's writes never reach a value it still reads: writing it all
    // before reading gives what sample-by-sample would.
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        float* ring = delayRing.getWritePointer(c);
        float* data = channels[c];
        peak = juce::jmax(peak, largestMagnitude(data, n));
        writeRing(ring, size, delayWritePos, data, n);
        const int first = juce::jmin(n, size - delayReadPos);
        juce::FloatVectorOperations::multiply(data, ring + delayReadPos, smoothed, first);
        if (first < n)
            juce::FloatVectorOperations::multiply(data + first, ring, smoothed + first, n - first);
        peak = juce::jmax(peak, largestMagnitude(data, n));
    }

    detectionWritePos = (detectionWritePos + n) % size;
    detectionReadPos = (detectionReadPos + n) % size;
    delayWritePos = (delayWritePos + n) % size;
    delayReadPos = (delayReadPos + n) % size;
    return peak;
}
