/*
 * Turns audio into a 0..1 envelope in two stages: s1 jumps to a new peak and falls back, s2
 * smooths the result. The setters prepare the steps the run methods use, and both states carry
 * over from block to block. SetSampleRate leaves attack and release as they were, so
 * recomputeCoefficients must follow a change of rate.
 */
#include "processor/EnvelopeFollower.h"

#include <algorithm>
#include <cmath>

void EnvelopeFollower::SetSampleRate(double sampleRate)
{
    omega = (float) (2.0 * M_PI / sampleRate);
    leak = 1.0f + (float) (sampleRate / 88200.0) * 1e-5f;
}

float EnvelopeFollower::coefficient(float w, float seconds) noexcept
{
    // With omega set, a time of 0 gives 1, an instant step; 0.01 s at 44100 Hz gives about 0.014.
    return std::clamp(w / (seconds + 1e-8f), 0.0f, 1.0f);
}

void EnvelopeFollower::setAttackTime(float seconds, float scale) noexcept
{
    // A changed scale alone does not pass this test; recomputeCoefficients applies it.
    if (std::abs(seconds - attackTime) >= 1e-8f)
    {
        attackTime = seconds;
        attack = scale * coefficient(omega, attackTime);
    }
}

void EnvelopeFollower::setReleaseTime(float seconds) noexcept
{
    if (std::abs(seconds - releaseTime) >= 1e-8f)
    {
        releaseTime = seconds;
        release = coefficient(omega, releaseTime);
    }
}

void EnvelopeFollower::recomputeCoefficients(float attackScale) noexcept
{
    attack = attackScale * coefficient(omega, attackTime);
    release = coefficient(omega, releaseTime);
}

float EnvelopeFollower::leakyBase() const noexcept
{
    return std::clamp(0.05f * omega / (std::max(0.0f, releaseTime) + 1e-8f), 0.0f, 1.0f);
}

void EnvelopeFollower::runPeak(const float* x, float* env, int n) noexcept
{
    float p1 = s1, p2 = s2;
    const float a = attack, r = release;
    for (int i = 0; i < n; ++i)
    {
        const float v = 1.5f * std::abs(x[i]);
        const float p = std::max(v, p1);
        p1 = p + (v - p) * r;
        p2 = p2 + (p1 - p2) * a;
        // Only the output is limited: a full-scale input drives the state towards 1.5, and env
        // stays at 1 until p2 has fallen below that.
        env[i] = p2 < 1e-15f ? 0.0f : std::min(1.0f, p2);
    }
    s1 = p1;
    s2 = p2;
}

void EnvelopeFollower::runLeaky(const float* x, float* env, int n) noexcept
{
    float p1 = s1, p2 = s2, c = leaky;
    const float a = attack, lambda = leak;
    for (int i = 0; i < n; ++i)
    {
        const float v = std::min(1.0f, std::abs(x[i]));
        float k, p;
        if (v > p1)
        {
            k = leakyBase();
            p = v;
        }
        else
        {
            k = c;
            p = p1;
        }
        p1 = p + (v - p) * k;
        p2 = p2 + (p1 - p2) * a;
        // The step grows by the factor leak per sample, so the fall speeds up until a new peak
        // sets it back to leakyBase.
        c = k * lambda;
        env[i] = p2 < 1e-15f ? 0.0f : std::min(1.0f, p2);
    }
    s1 = p1;
    s2 = p2;
    leaky = c;
}
