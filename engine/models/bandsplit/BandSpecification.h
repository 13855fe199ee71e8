#pragma once

#include <array>
#include <cstdint>

#include "models/bandsplit/BandSpecList.h"

namespace pexora
{
// Base of every band-layout recipe: knows the FFT size and sample rate,
// converts between hertz and bins, cuts runs of equal-width bands, and holds
// the seven split bins and the two top-band lists the fixed layouts end with.
class BandSpecification
{
public:
    // Split frequencies in hertz, ascending.
    static constexpr std::array<double, 7> splitFrequencies { 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0 };

    // A non-positive size or rate is refused.
    BandSpecification(int64_t fft_size, int64_t sample_rate);
    virtual ~BandSpecification() = default;

    double index_to_hertz(double index) const;
    // Rounded to the nearest bin (ties to even).
    int64_t hertz_to_index(double hertz) const;
    double hertz_to_index_unrounded(double hertz) const;

    // Bands of `bandwidth_hz` (rounded to whole bins) from start_index up to
    // end_index, the last one cut at end_index; empty when start >= end. A
    // width below one bin is refused, never looped on.
    BandSpecList get_band_specs_with_bandwidth(int64_t start_index, int64_t end_index, double bandwidth_hz) const;

    // The layout; the base has none (std::logic_error).
    virtual BandSpecList get_band_specs() const;

    const int64_t sample_rate;
    const int64_t fft_size;
    const double nyquist_frequency;
    const int64_t max_index;
    // split_index[k - 1] is split index k.
    std::array<int64_t, 7> split_index {};
    BandSpecList bands_above_split_7;
    BandSpecList bands_above_split_6;
};
}
