#include "processor/chain/EnvelopeFollower.h"

#include <algorithm>
#include <cmath>

void EnvelopeFollower::SetSampleRate(double sampleRate)
{
    omega = (float) (2.0 * M_PI / sampleRate);
    leak = 1.0f + (float) (sampleRate / 88200.0) * 1e-5f;
}

float EnvelopeFollower::coefficient(float w, float seconds) noexcept
{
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
    return std::clamp(0.05f * omega / (std::max(0.0f, releaseTime) + 1e-8f), 0.0f, 1.0f);
}

namespace
{
inline float envelopeOutput(float s2) noexcept
{
    return s2 < 1e-15f ? 0.0f : std::min(1.0f, s2);
}
}

void EnvelopeFollower::runAll(EnvelopeFollower* f, const float* x, float* env0, float* env1, float* env2, float* env3,
                              int n) noexcept
{
    float a1[3], b1[3], a[3], r[3];
    for (int k = 0; k < 3; ++k)
    {
        a1[k] = f[k].s1;
        b1[k] = f[k].s2;
        a[k] = f[k].attack;
        r[k] = f[k].release;
    }
    float* env[3] = { env0, env1, env2 };
    float p1 = f[3].s1, p2 = f[3].s2, c = f[3].leaky;
    const float a3 = f[3].attack, lambda = f[3].leak, base = f[3].leakyBase();

    for (int i = 0; i < n; ++i)
    {
        const float magnitude = std::abs(x[i]);
        const float v = 1.5f * magnitude;
        for (int k = 0; k < 3; ++k)
        {
            const float p = std::max(v, a1[k]);
            a1[k] = p + (v - p) * r[k];
            b1[k] = b1[k] + (a1[k] - b1[k]) * a[k];
            env[k][i] = envelopeOutput(b1[k]);
        }

        const float w = std::min(1.0f, magnitude);
        float k3, p;
        if (w > p1)
        {
            k3 = base;
            p = w;
        }
        else
        {
            k3 = c;
            p = p1;
        }
        p1 = p + (w - p) * k3;
        p2 = p2 + (p1 - p2) * a3;
        c = k3 * lambda;
        env3[i] = envelopeOutput(p2);
    }

    for (int k = 0; k < 3; ++k)
    {
        f[k].s1 = a1[k];
        f[k].s2 = b1[k];
    }
    f[3].s1 = p1;
    f[3].s2 = p2;
    f[3].leaky = c;
}
