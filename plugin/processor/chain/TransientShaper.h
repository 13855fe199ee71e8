#pragma once

#include "processor/chain/DrumDynamics.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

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
    // Writes the peak's coefficients into existing storage (no allocation).
    static void setPresenceCoefficients(juce::dsp::IIR::Coefficients<float>& target, double sampleRate,
                                        float gainFactor) noexcept;

    double sampleRate = 44100.0;
    std::array<juce::dsp::IIR::Filter<float>, 2> presenceFilters;
    float presenceGainApplied = -1.0f;
};
