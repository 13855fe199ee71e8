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

    // Followers 0 to 2 (peak then smooth) and 3 (leaky peak then smooth)
    // over one block in a single pass.
    static void runAll(EnvelopeFollower* f, const float* x, float* env0, float* env1, float* env2, float* env3,
                       int n) noexcept;

    float s1 = 0.0f, s2 = 0.0f;
    float attackTime = 0.0f, attack = 0.0f;
    float releaseTime = 0.0f, release = 0.0f;
    float leaky = 0.0f;
    float omega = 0.0f;
    float leak = 0.0f;
};
