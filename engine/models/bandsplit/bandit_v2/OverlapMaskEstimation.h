#pragma once

#include <torch/torch.h>

#include <optional>

#include "models/bandsplit/bandit_v2/SharedLayers.h"

namespace pexora::bandit_v2
{
// One stem's mask over all bins: every band's head mask, optionally scaled bin
// by bin with the band's weights, is added into the bins the band covers.
// Overlapping bins receive the sum; bins no band covers stay zero.
class OverlapMaskEstimation : public MaskEstimationBase
{
public:
    static constexpr const char* band_weight_prefix = OverlappingMaskEstimator::band_weight_prefix;

    // Bands with no width, a layout not starting at bin 0 or with a gap of
    // more than one bin, a band ending beyond bin_count, weight vectors that
    // do not fit the bands, or a conditioning_width above 0 are refused.
    explicit OverlapMaskEstimation(const MaskEstimatorOptions& options);

    // q: batch x bands x frames x features -> batch x channel_count x
    // bin_count x frames, complex. Features of fewer bands fill only theirs.
    torch::Tensor forward(const torch::Tensor& q);

    const std::optional<int64_t> bin_count;
    const BandSpecList band_specs;
    const int64_t channel_count;
    bool apply_band_weights = false;

private:
    std::vector<torch::Tensor> band_weights;
};
}
