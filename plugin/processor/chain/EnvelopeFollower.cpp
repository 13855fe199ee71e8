/*
 * Turns a signal into four envelopes in one pass, each follower carrying its state from block to
 * block. SetSampleRate only sets the rate-dependent factors, so recomputeCoefficients has to
 * follow it; after that the setters refresh a coefficient when its time changes.
 */
#include "processor/chain/EnvelopeFollower.h"

#include <algorithm>
#include <cmath>

void EnvelopeFollower::SetSampleRate(double sampleRate)
{
    omega = (float) (2.0 * M_PI / sampleRate);
    // The growth factor per sample for the leaky release: 1.00001 at 88.2 kHz, 1.000005 at 44.1
    // kHz.
    leak = 1.0f + (float) (sampleRate / 88200.0) * 1e-5f;
}

float EnvelopeFollower::coefficient(float w, float seconds) noexcept
{
    // The small addend prevents a division by zero; a time of 0 ends at the limit of 1. At 44.1
    // kHz, 0.015625 s gives about 0.0091.
    return std::clamp(w / (seconds + 1e-8f), 0.0f, 1.0f);
}

void EnvelopeFollower::setAttackTime(float seconds, float scale) noexcept
{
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
    // One twentieth of the plain release coefficient, with a negative time taken as 0.
    return std::clamp(0.05f * omega / (std::max(0.0f, releaseTime) + 1e-8f), 0.0f, 1.0f);
}

namespace
{
inline float envelopeOutput(float s2) noexcept
{
    // The lower bound turns the tiny leftovers of a decayed state into a true 0.
    return s2 < 1e-15f ? 0.0f : std::min(1.0f, s2);
}

// One step of followers 0 to 2: peak with release r, then smoothing with attack a.
inline float peakThenSmooth(float v, float& peak, float& smooth, float r, float a) noexcept
{
    // A value above the peak is taken over at once, since v - p is then 0. Otherwise the peak
    // falls towards v by the fraction r: from 1 towards 0 with r = 0.1, it reaches 0.9.
    const float p = std::max(v, peak);
    peak = p + (v - p) * r;
    smooth = smooth + (peak - smooth) * a;
    return envelopeOutput(smooth);
}
}

void EnvelopeFollower::runAll(EnvelopeFollower* f, const float* x, float* env0, float* env1, float* env2, float* env3,
                              int n) noexcept
{
    // Every state in a local of its own: kept in registers, the four
    // recursions overlap instead of waiting on stores and loads.
    float a0 = f[0].s1, b0 = f[0].s2, a1 = f[1].s1, b1 = f[1].s2, a2 = f[2].s1, b2 = f[2].s2;
    const float r0 = f[0].release, r1 = f[1].release, r2 = f[2].release;
    const float k0 = f[0].attack, k1 = f[1].attack, k2 = f[2].attack;
    float p1 = f[3].s1, p2 = f[3].s2, c = f[3].leaky;
    const float a3 = f[3].attack, lambda = f[3].leak, base = f[3].leakyBase();

    for (int i = 0; i < n; ++i)
    {
        const float magnitude = std::abs(x[i]);
        // Followers 0 to 2 see the magnitude times 1.5, while follower 3 takes it unscaled and
        // capped at 1.
        const float v = 1.5f * magnitude;
        env0[i] = peakThenSmooth(v, a0, b0, r0, k0);
        env1[i] = peakThenSmooth(v, a1, b1, r1, k1);
        env2[i] = peakThenSmooth(v, a2, b2, r2, k2);

        const float w = std::min(1.0f, magnitude);
        const bool rising = w > p1;
        // A new peak puts the release step back to base. While the signal stays at or below the
        // peak, the step is multiplied by lambda each sample, so the fall starts slowly and speeds
        // up.
        const float k3 = rising ? base : c;
        const float p = rising ? w : p1;
        p1 = p + (w - p) * k3;
        p2 = p2 + (p1 - p2) * a3;
        c = k3 * lambda;
        env3[i] = envelopeOutput(p2);
    }

    // Written back so that the next block continues where this one stopped, including the release
    // step grown so far.
    f[0].s1 = a0;
    f[0].s2 = b0;
    f[1].s1 = a1;
    f[1].s2 = b1;
    f[2].s1 = a2;
    f[2].s2 = b2;
    f[3].s1 = p1;
    f[3].s2 = p2;
    f[3].leaky = c;
}
