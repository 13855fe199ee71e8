#pragma once

// One envelope follower of the transient shaper. Coefficients follow a
// time constant T as omega / (T + 1e-8), limited to 0..1.
class EnvelopeFollower
{
public:
    virtual ~EnvelopeFollower() = default;
    virtual void SetSampleRate(double sampleRate);

    static float coefficient(float omega, float seconds) noexcept;

    // Stores the time and recomputes its coefficient (scaled) when it changed by 1e-8 or more.
    void setAttackTime(float seconds, float scale) noexcept;
    void setReleaseTime(float seconds) noexcept;
    void recomputeCoefficients(float attackScale) noexcept;

    // Base release step of the leaky follower, from the current release time.
    float leakyBase() const noexcept;

    // Peak then smooth (followers 0 to 2).
    void runPeak(const float* x, float* env, int n) noexcept;
    // Leaky peak then smooth (follower 3).
    void runLeaky(const float* x, float* env, int n) noexcept;

    float s1 = 0.0f, s2 = 0.0f;
    float attackTime = 0.0f, attack = 0.0f;
    float releaseTime = 0.0f, release = 0.0f;
    float leaky = 0.0f;
    float omega = 0.0f;
    float leak = 0.0f;
};
