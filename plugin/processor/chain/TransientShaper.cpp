/*
 * Runs the dynamics shaper and then a peak filter whose gain follows the attack knob. prepare
 * starts the filter flat, and process recomputes its coefficients only when the gain changes,
 * without clearing the filter's state.
 */
#include "processor/chain/TransientShaper.h"

#include <cmath>

float TransientShaper::presenceGainFor(float attack) noexcept
{
    // An attack of 0.75 gives (0.25 * 2 * 4) = 2 dB, a factor of about 1.26.
    return attack >= 0.5f ? std::pow(10.0f, ((attack - 0.5f) * 2.0f * 4.0f) / 20.0f) : 1.0f;
}

void TransientShaper::setPresenceCoefficients(StereoBiquad& target, double rate, float gainFactor) noexcept
{
    // The peak's height is the square of this value, hence the root. At gain 1 it is 1, numerator
    // and denominator match, and the signal passes unchanged.
    const double a = std::sqrt(std::max((double) gainFactor, 1e-15));
    const double w = 2.0 * juce::MathConstants<double>::pi * 4500.0 / rate;
    // The divisor is 2 * Q with Q = 0.3.
    const double alpha = std::sin(w) / 0.6;
    const double a0 = 1.0 + alpha / a;
    const float c[] = { (float) ((1.0 + alpha * a) / a0), (float) ((-2.0 * std::cos(w)) / a0),
                        (float) ((1.0 - alpha * a) / a0), (float) ((-2.0 * std::cos(w)) / a0),
                        (float) ((1.0 - alpha / a) / a0) };
    target.setCoefficients(c);
}

void TransientShaper::prepare(double newSampleRate, int maximumBlockSize, float attack, float sustain,
                              float releaseAmount)
{
    sampleRate = newSampleRate;
    dynamics.SetSampleRate(newSampleRate);
    dynamics.resizeBuffers(maximumBlockSize);
    dynamics.Initialize(attack, sustain, releaseAmount);
    setPresenceCoefficients(presence, newSampleRate, 1.0f);
    presence.reset();
    presenceGainApplied = 1.0f;
}

void TransientShaper::process(float* const* channels, int n, float attack, float sustain, float releaseAmount) noexcept
{
    dynamics.Initialize(attack, sustain, releaseAmount);
    dynamics.Process(channels, 2, n);

    const float gainFactor = presenceGainFor(attack);
    if (gainFactor != presenceGainApplied)
    {
        setPresenceCoefficients(presence, sampleRate, gainFactor);
        presenceGainApplied = gainFactor;
    }
    presence.process(channels[0], channels[1], n);
}
