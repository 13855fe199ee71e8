#pragma once

#include "processor/chain/StereoBiquad.h"

#include <juce_dsp/juce_dsp.h>

// The second-order high-pass at the head of a stem's chain: 90 Hz on the
// snare, 150 Hz on the hi-hat, ride and crash, nothing on the other stems.
class StemHighPass
{
public:
    // 0 for a stem that is not filtered.
    static double frequencyFor(int stemIndex) noexcept;

    // Second-order Butterworth high-pass of the bilinear transform, Q 1/sqrt(2).
    static juce::dsp::IIR::Coefficients<float>::Ptr coefficients(double sampleRate, double frequency);

    // Sets up and resets the two channels' filter for the stem. Allocates.
    void prepare(int stemIndex, double sampleRate);

    // Filters two channels in place; nothing for an unfiltered stem. Real-time safe.
    void process(float* const* channels, int n) noexcept;

    bool isActive() const noexcept { return active; }

private:
    StereoBiquad filter;
    bool active = false;
};
