#pragma once

#include <torch/torch.h>

#include <optional>
#include <vector>

#include "models/bandsplit/BandSpecification.h"
#include "models/bandsplit/FilterBanks.h"

namespace pexora
{
// Bands from the rows of a filter bank: band i covers row i's first to last
// non-zero bin (all-zero rows are dropped), and its frequency weights are the
// row divided by the total weight of all rows at each bin, so that overlapping
// bands' weights add up to one wherever a band has weight.
class FilterbankBandSpecification : public BandSpecification
{
public:
    static constexpr double defaultMinHz = 0.0;

    // max_hz absent: the Nyquist frequency. band_count < 1 or max_hz <= min_hz
    // is refused.
    FilterbankBandSpecification(int64_t fft_size, int64_t sample_rate, const FilterBankFunction& filterbank_fn,
                                int64_t band_count, double min_hz = defaultMinHz,
                                std::optional<double> max_hz = std::nullopt);

    BandSpecList get_band_specs() const override;
    const std::vector<torch::Tensor>& get_freq_weights() const;

    const int64_t band_count;
    torch::Tensor filterbank;                // band_count x max_index, double
    std::vector<torch::Tensor> freq_weights; // per band: its normalised row over its bins
    BandSpecList band_specs;
};

#define PEXORA_FILTERBANK_SPECIFICATION(Name)                                                                          \
    class Name : public FilterbankBandSpecification                                                                    \
    {                                                                                                                  \
    public:                                                                                                            \
        Name(int64_t fft_size, int64_t sample_rate, int64_t band_count, double min_hz = defaultMinHz,                  \
             std::optional<double> max_hz = std::nullopt);                                                             \
    };

PEXORA_FILTERBANK_SPECIFICATION(MelBandSpecification)
PEXORA_FILTERBANK_SPECIFICATION(MusicalBandSpecification)
PEXORA_FILTERBANK_SPECIFICATION(BarkBandSpecification)
PEXORA_FILTERBANK_SPECIFICATION(TriangularBarkBandSpecification)
PEXORA_FILTERBANK_SPECIFICATION(MiniBarkBandSpecification)
PEXORA_FILTERBANK_SPECIFICATION(ErbBandSpecification)
#undef PEXORA_FILTERBANK_SPECIFICATION
}
