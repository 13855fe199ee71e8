#pragma once

#include <juce_dsp/juce_dsp.h>

// Filters one channel in place, then snaps state this small (1e-8) to
// exactly 0, so the recursion never goes denormal. Real-time safe.
inline void filterInPlace(juce::dsp::IIR::Filter<float>& filter, float* data, int n) noexcept
{
    float* channels[] = { data };
    juce::dsp::AudioBlock<float> block(channels, 1, (size_t) n);
    filter.process(juce::dsp::ProcessContextReplacing<float>(block));
    filter.snapToZero();
}
