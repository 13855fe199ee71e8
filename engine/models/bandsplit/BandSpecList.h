#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace pexora
{
// One band of the frequency axis: bins start up to, not including, end.
using BandSpec = std::pair<int64_t, int64_t>;

// An ordered band layout; a band's position is its index everywhere.
using BandSpecList = std::vector<BandSpec>;

// One-sided spectrum of an FFT size: fftSize / spectrumDivisor + binOffset bins.
inline constexpr int64_t spectrumDivisor = 2;
inline constexpr int64_t binOffset = 1;

inline int64_t oneSidedBinCount(int64_t fftSize)
{
    return fftSize / spectrumDivisor + binOffset;
}
}
