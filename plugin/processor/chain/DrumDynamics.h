#pragma once

#include "processor/chain/EnvelopeFollower.h"

#include <vector>

// Transient shaper: a fast and a slow-attack follower measure the attack,
// two differently released followers the sustain; one gain per sample from
// both is applied to the first two channels. Attack and sustain at 0.5 pass
// the signal unchanged.
class DrumDynamics
{
public:
    virtual ~DrumDynamics() = default;
    virtual void SetSampleRate(double sampleRate);

    // Envelope buffers for blocks of up to maximumBlockSize samples, zero-filled. Not real-time safe.
    void resizeBuffers(int maximumBlockSize);

    // attack, sustain and releaseAmount in 0..1.
    void Initialize(float attack, float sustain, float releaseAmount) noexcept;

    // Shapes n samples in place; detection on channel 0. n at most the buffer size.
    void Process(float* const* channels, int numChannels, int n) noexcept;

    static float gainFor(float e0, float e1, float e2, float e3, float attackAmount, float sustainAmount) noexcept;

    EnvelopeFollower followers[4];
    std::vector<float> env[4];
    float attackAmount = 0.0f;
    float sustainAmount = 0.0f;

private:
    void setTimes(float attack, float releaseAmount) noexcept;
};
