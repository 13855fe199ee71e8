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
    const int size = ringSize;
    {
        // Block into the detection ring, in at most two pieces.
        const int first = juce::jmin(n, size - detectionWritePos);
        for (int c = 0; c < 2; ++c)
        {
            float* ring = detectionRing.getWritePointer(c);
            juce::FloatVectorOperations::copy(ring + detectionWritePos, channels[c], first);
            if (first < n)
                juce::FloatVectorOperations::copy(ring, channels[c] + first, n - first);
        }
    }

    // The level in dB (floored at -100) reaches the threshold exactly when the
    // mean square reaches 10^(threshold / 10); comparing squares saves a log per sample.
    const bool alwaysAbove = settings.thresholdDb <= -100.0f;
    const float meanSquareThreshold = (float) std::pow(10.0, (double) settings.thresholdDb / 10.0);

    BlockLevels levels;
    float gainSum = 0.0f;
    const float* detect[2] = { detectionRing.getReadPointer(0), detectionRing.getReadPointer(1) };
    float* delayed[2] = { delayRing.getWritePointer(0), delayRing.getWritePointer(1) };
    int readIndex = detectionReadPos;
    int w = delayWritePos;
    int r = delayReadPos;

    for (int i = 0; i < n; ++i)
    {
        const float a = detect[0][readIndex], b = detect[1][readIndex];
        const float meanSquare = (a * a + b * b) / 2.0f;
        step(alwaysAbove || meanSquare >= meanSquareThreshold, settings);

        smoothedGain = 0.9f * smoothedGain + 0.1f * gain;
        for (int c = 0; c < 2; ++c)
        {
            const float x = channels[c][i];
            delayed[c][w] = x;
            const float y = delayed[c][r] * smoothedGain;
            channels[c][i] = y;
            levels.peak = juce::jmax(levels.peak, std::abs(x), std::abs(y));
        }
        gainSum += smoothedGain;
        if (++readIndex == size)
            readIndex = 0;
        if (++w == size)
            w = 0;
        if (++r == size)
            r = 0;
    }
    levels.meanGain = n > 0 ? gainSum / (float) n : 0.0f;

    detectionWritePos = (detectionWritePos + n) % size;
    detectionReadPos = (detectionReadPos + n) % size;
    delayWritePos = (delayWritePos + n) % size;
    delayReadPos = (delayReadPos + n) % size;
    return levels;
}
