/*
 * Turns a filter-bank matrix into a band layout: one contiguous bin range per band, with a weight
 * for each bin in it. The constructor finds each row's range, counts how many ranges hold each
 * bin, then scales the weights so that a bin's weights add up to 1 over the bands holding it.
 * band_specs and freq_weights grow together, so equal positions describe the same band. The named
 * layouts differ only in the filter function they hand in.
 */
#include "models/bandsplit/FilterbankBandSpecification.h"

#include <stdexcept>
#include <string>

namespace pexora
{
FilterbankBandSpecification::FilterbankBandSpecification(int64_t fft_size_, int64_t sample_rate_,
                                                         const FilterBankFunction& filterbank_fn, int64_t band_count_,
                                                         double min_hz, std::optional<double> max_hz)
    : BandSpecification(fft_size_, sample_rate_), band_count(band_count_)
{
    const double top = max_hz.value_or(nyquist_frequency);
    if (band_count < 1)
        throw std::invalid_argument("filter-bank band layout: band_count must be at least 1, not "
                                    + std::to_string(band_count));
    if (!(top > min_hz))
        throw std::invalid_argument("filter-bank band layout: max_hz (" + std::to_string(top)
                                    + ") must lie above min_hz (" + std::to_string(min_hz) + ")");
    filterbank = filterbank_fn(band_count, sample_rate_, min_hz, top, max_index).to(torch::kFloat64).contiguous();
    if (filterbank.dim() != 2 || filterbank.size(0) != band_count || filterbank.size(1) != max_index)
        throw std::invalid_argument("filter-bank band layout: the filter bank must be band_count x bins");

    // Bins that fall inside bands' ranges but carry no weight in any row are
    // shared evenly by the bands whose ranges hold them.
    auto rows = filterbank.accessor<double, 2>();
    // -1 marks a row without weight. A range runs from the first nonzero bin to one past the last,
    // zeros in between included: weights 0, 0.2, 0, 0.4 give 1 to 4.
    std::vector<BandSpec> ranges(band_count, { -1, -1 });
    for (int64_t i = 0; i < band_count; ++i)
        for (int64_t j = 0; j < max_index; ++j)
            if (rows[i][j] != 0.0)
            {
                if (ranges[i].first < 0)
                    ranges[i].first = j;
                ranges[i].second = j + binOffset;
            }
    auto total = filterbank.sum(0);
    auto holders = torch::zeros({ max_index }, torch::kFloat64);
    for (int64_t i = 0; i < band_count; ++i)
        if (ranges[i].first >= 0)
            holders.slice(0, ranges[i].first, ranges[i].second) += 1.0;

    for (int64_t i = 0; i < band_count; ++i)
    {
        const auto [start, end] = ranges[i];
        // A band without weight is dropped, so the layout can hold fewer than band_count bands.
        if (start < 0)
            continue;
        auto bandTotal = total.slice(0, start, end);
        auto weights = filterbank[i].slice(0, start, end) / bandTotal;
        // Where the total is 0 the division gives NaN, which is replaced here. holders is at least
        // 1, as this band's own range covers the bin. Weights of 0.6 and 0.2 become 0.75 and 0.25;
        // an unweighted bin inside two ranges gets 0.5 in each.
        weights = torch::where(bandTotal == 0.0, 1.0 / holders.slice(0, start, end), weights);
        freq_weights.push_back(weights);
        band_specs.emplace_back(start, end);
    }
}

BandSpecList FilterbankBandSpecification::get_band_specs() const
{
    return band_specs;
}

const std::vector<torch::Tensor>& FilterbankBandSpecification::get_freq_weights() const
{
    return freq_weights;
}

// A further layout needs a function with the FilterBankFunction signature and a declared class
// whose constructor takes these parameters.
#define PEXORA_FILTERBANK_SPECIFICATION(Name, function)                                                                \
    Name::Name(int64_t fft_size_, int64_t sample_rate_, int64_t band_count_, double min_hz,                            \
               std::optional<double> max_hz)                                                                           \
        : FilterbankBandSpecification(fft_size_, sample_rate_, function, band_count_, min_hz, max_hz)                  \
    {                                                                                                                  \
    }

PEXORA_FILTERBANK_SPECIFICATION(MelBandSpecification, mel_filterbank)
PEXORA_FILTERBANK_SPECIFICATION(MusicalBandSpecification, musical_filterbank)
PEXORA_FILTERBANK_SPECIFICATION(BarkBandSpecification, bark_filterbank)
PEXORA_FILTERBANK_SPECIFICATION(TriangularBarkBandSpecification, triangular_bark_filterbank)
PEXORA_FILTERBANK_SPECIFICATION(MiniBarkBandSpecification, minibark_filterbank)
PEXORA_FILTERBANK_SPECIFICATION(ErbBandSpecification, erb_filterbank)
#undef PEXORA_FILTERBANK_SPECIFICATION
}
