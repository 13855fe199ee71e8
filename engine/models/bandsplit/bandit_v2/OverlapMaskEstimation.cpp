/*
 * Builds a stem's full-width mask from the heads of bands that may overlap. The layout is checked
 * before the base class makes its heads, and the constructor then stores the band weights if they
 * are in use. At run time each band's mask comes from the base's compute_mask, is scaled if
 * weights are on, and is summed into a zeroed mask at the band's bin range.
 */
#include "models/bandsplit/bandit_v2/OverlapMaskEstimation.h"

#include <stdexcept>
#include <string>

namespace pexora::bandit_v2
{
namespace
{
// Hands its argument back so that it can run inside the base initialiser, refusing a bad layout
// before any head is built.
const MaskEstimatorOptions& checkedOverlapLayout(const MaskEstimatorOptions& o)
{
    check_nonzero_bandwidth(o.band_specs);
    check_no_gap(o.band_specs);
    if (o.condition_width > 0)
        throw std::invalid_argument("OverlapMaskEstimation: conditioning_width above 0 is not implemented");
    // Band ends are exclusive, so an end equal to freq_bins is allowed: with 1025 bins the last
    // band may be (1000, 1025).
    if (o.freq_bins)
        for (size_t i = 0; i < o.band_specs.size(); ++i)
            if (o.band_specs[i].second > *o.freq_bins)
                throw std::invalid_argument("OverlapMaskEstimation: band " + std::to_string(i) + " ends at bin "
                                            + std::to_string(o.band_specs[i].second) + ", beyond bin_count "
                                            + std::to_string(*o.freq_bins));
    if (o.band_weights && o.use_band_weights)
    {
        const auto& weights = *o.band_weights;
        if (weights.size() != o.band_specs.size())
            throw std::invalid_argument("OverlapMaskEstimation: " + std::to_string(weights.size())
                                        + " band weight vectors for " + std::to_string(o.band_specs.size()) + " bands");
        // One weight per bin: band (10, 14) needs 4. The total element count is compared, so the
        // shape of a vector does not matter.
        for (size_t i = 0; i < weights.size(); ++i)
            if (weights[i].numel() != o.band_specs[i].second - o.band_specs[i].first)
                throw std::invalid_argument("OverlapMaskEstimation: band " + std::to_string(i) + " has "
                                            + std::to_string(o.band_specs[i].second - o.band_specs[i].first)
                                            + " bins but " + std::to_string(weights[i].numel()) + " weights");
    }
    return o;
}
}

OverlapMaskEstimation::OverlapMaskEstimation(const MaskEstimatorOptions& o)
    : MaskEstimationBase(checkedOverlapLayout(o)), bin_count(o.freq_bins), band_specs(o.band_specs),
      channel_count(o.channels)
{
    if (o.band_weights && o.use_band_weights)
    {
        // Kept as flat float32 copies and registered as buffers, not parameters; the index in the
        // name is the band's index.
        for (size_t i = 0; i < o.band_weights->size(); ++i)
            band_weights.push_back(register_buffer(band_weight_prefix + std::to_string(i),
                                                   (*o.band_weights)[i].to(torch::kFloat32).reshape({ -1 }).clone()));
        apply_band_weights = true;
    }
}

torch::Tensor OverlapMaskEstimation::forward(const torch::Tensor& q)
{
    if (q.dim() != 4)
        throw std::invalid_argument("OverlapMaskEstimation: expected band features of 4 axes "
                                    "(batch, bands, frames, features), got "
                                    + std::to_string(q.dim()));
    // The constructor accepts options without a bin count, but the mask cannot be sized without
    // one.
    TORCH_CHECK(bin_count, "OverlapMaskEstimation: built without bin_count");
    TORCH_CHECK(q.size(1) <= band_count, "OverlapMaskEstimation: features of ", q.size(1), " bands for ", band_count,
                " bands");
    const auto batch = q.size(0), frames = q.size(2);
    // Complex even when the heads give real masks; those then add to the real part only.
    auto mask = torch::zeros({ batch, channel_count, *bin_count, frames }, q.options().dtype(torch::kComplexFloat));
    for (int64_t b = 0; b < q.size(1); ++b)
    {
        auto band = compute_mask(q, b);
        // The weights are shaped to line up with the bins axis and broadcast over batch, channels
        // and frames.
        if (apply_band_weights)
            band = band * band_weights[b].to(band.device()).reshape({ 1, 1, -1, 1 });
        const auto [start, end] = band_specs[b];
        // The slice is a view, so adding in place writes into mask. Bands (0, 4) and (2, 6) both
        // add to bins 2 and 3; assigning instead would keep only the later band there.
        mask.slice(2, start, end).add_(band);
    }
    return mask;
}
}
