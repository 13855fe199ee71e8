#pragma once

#include "processor/chain/DrumDynamics.h"
#include "processor/chain/StereoBiquad.h"

// The shaper stage of a stem: the transient shaper followed by a presence
// peak at 4.5 kHz (Q 0.3) that rises to +4 dB as the attack knob goes from
// 0.5 to 1 and is flat below. Two channels.
class TransientShaper
{
public:
    // Linear presence gain for an attack knob value in 0..1.
    static float presenceGainFor(float attack) noexcept;

    // Sizes the shaper for the rate and block size and flattens the presence
    // filter. Allocates.
    void prepare(double sampleRate, int maximumBlockSize, float attack, float sustain, float releaseAmount);

    // Shapes n samples (at most the prepared block size) of two channels in
    // place; the knob values lie in 0..1. Real-time safe.
    void process(float* const* channels, int n, float attack, float sustain, float releaseAmount) noexcept;

    DrumDynamics dynamics;

private:
    // The peak's coefficients for a linear gain (no allocation).
    static void setPresenceCoefficients(StereoBiquad& target, double sampleRate, float gainFactor) noexcept;

    double sampleRate = 44100.0;
    StereoBiquad presence;
    float presenceGainApplied = -1.0f;
};
