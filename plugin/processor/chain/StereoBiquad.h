#pragma once

#include <juce_dsp/juce_dsp.h>

// A second-order filter (transposed direct form II, normalised coefficients
// b0 b1 b2 a1 a2) over two channels at once: the channels' recursions are
// independent, so one pass lets them overlap instead of waiting on each
// other. State this small (1e-8) snaps to exactly 0 after each block, so the
// recursion never goes denormal. Real-time safe.
class StereoBiquad
{
public:
    // The five values of a second-order juce::dsp::IIR::Coefficients.
    void setCoefficients(const float* c) noexcept
    {
        b0 = c[0];
        b1 = c[1];
        b2 = c[2];
        a1 = c[3];
        a2 = c[4];
    }

    void reset() noexcept { state[0][0] = state[0][1] = state[1][0] = state[1][1] = 0.0f; }

    void process(float* left, float* right, int n) noexcept
    {
        float l1 = state[0][0], l2 = state[0][1], r1 = state[1][0], r2 = state[1][1];
        for (int i = 0; i < n; ++i)
        {
            const float x = left[i], z = right[i];
            const float y = (x * b0) + l1;
            const float w = (z * b0) + r1;
            left[i] = y;
            right[i] = w;
            l1 = (x * b1) - (y * a1) + l2;
            r1 = (z * b1) - (w * a1) + r2;
            l2 = (x * b2) - (y * a2);
            r2 = (z * b2) - (w * a2);
        }
        for (float* s : { &l1, &l2, &r1, &r2 })
            juce::dsp::util::snapToZero(*s);
        state[0][0] = l1;
        state[0][1] = l2;
        state[1][0] = r1;
        state[1][1] = r2;
    }

private:
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float state[2][2] {};
};
