/*
 * Supplies the arithmetic that band-layout recipes share: conversion between hertz and bins, and
 * cutting a bin range into bands of equal width. The constructor validates the sizes, then derives
 * the split bins and from them the two top-band lists, so these are ready before a derived
 * constructor body runs.
 */
#include "models/bandsplit/BandSpecification.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace pexora
{
namespace
{
int64_t checkedPositive(int64_t value, const char* name)
{
    if (value <= 0)
        throw std::invalid_argument(std::string("band specification: ") + name + " must be positive, not "
                                    + std::to_string(value));
    return value;
}
}

// Members are initialised in declaration order, so both sizes are checked before the Nyquist
// frequency and bin count are derived from them.
BandSpecification::BandSpecification(int64_t fft_size_, int64_t sample_rate_)
    : sample_rate(checkedPositive(sample_rate_, "sample_rate")), fft_size(checkedPositive(fft_size_, "fft_size")),
      nyquist_frequency(static_cast<double>(sample_rate) / spectrumDivisor), max_index(oneSidedBinCount(fft_size))
{
    for (size_t k = 0; k < splitFrequencies.size(); ++k)
        split_index[k] = hertz_to_index(splitFrequencies[k]);
    // At 44100 Hz and FFT size 2048 the 8000 Hz and 16000 Hz splits fall on bins 372 and 743, and
    // max_index is 1025. The lists become (743, 1025) and (372, 743), (743, 1025).
    bands_above_split_7 = { { split_index[6], max_index } };
    bands_above_split_6 = { { split_index[5], split_index[6] } };
    bands_above_split_6.insert(bands_above_split_6.end(), bands_above_split_7.begin(), bands_above_split_7.end());
}

double BandSpecification::index_to_hertz(double index) const
{
    return index * static_cast<double>(sample_rate) / static_cast<double>(fft_size);
}

double BandSpecification::hertz_to_index_unrounded(double hertz) const
{
    return hertz * static_cast<double>(fft_size) / static_cast<double>(sample_rate);
}

int64_t BandSpecification::hertz_to_index(double hertz) const
{
    return static_cast<int64_t>(std::nearbyint(hertz_to_index_unrounded(hertz)));
}

BandSpecList BandSpecification::get_band_specs_with_bandwidth(int64_t start_index, int64_t end_index,
                                                              double bandwidth_hz) const
{
    BandSpecList bands;
    if (start_index >= end_index)
        return bands;
    // Rounding changes the real bandwidth: 100 Hz at 44100 Hz and FFT size 2048 is 4.64 bins, so
    // bands are 5 bins wide.
    const auto width = hertz_to_index(bandwidth_hz);
    if (width < 1)
        throw std::invalid_argument("band specification: a band of " + std::to_string(bandwidth_hz)
                                    + " Hz is less than one bin at FFT size " + std::to_string(fft_size)
                                    + " and sample rate " + std::to_string(sample_rate));
    // Each band starts where the previous one ended, so the range is tiled without gaps. Bins 0 to
    // 10 at width 4 give (0, 4), (4, 8), (8, 10). The loop ends because the width is at least 1.
    for (int64_t lower = start_index; lower < end_index;)
    {
        const auto upper = std::min(static_cast<int64_t>(std::floor(static_cast<double>(lower + width))), end_index);
        bands.emplace_back(lower, upper);
        lower = upper;
    }
    return bands;
}

BandSpecList BandSpecification::get_band_specs() const
{
    throw std::logic_error("band specification: the base recipe has no layout");
}
}
