#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// One channel of a ring delay: stores n input samples at writePosition, then
// reads n samples starting at readPosition into out (which may be the input).
// Both ranges wrap at ringSize; n must not exceed ringSize. Real-time safe.
inline void delayRingWriteThenRead(float* ring, int ringSize, int writePosition, int readPosition, const float* in,
                                   float* out, int n) noexcept
{
    const int first = juce::jmin(n, ringSize - writePosition);
    juce::FloatVectorOperations::copy(ring + writePosition, in, first);
    if (first < n)
        juce::FloatVectorOperations::copy(ring, in + first, n - first);

    const int firstRead = juce::jmin(n, ringSize - readPosition);
    juce::FloatVectorOperations::copy(out, ring + readPosition, firstRead);
    if (firstRead < n)
        juce::FloatVectorOperations::copy(out + firstRead, ring, n - firstRead);
}
