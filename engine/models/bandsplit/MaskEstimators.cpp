/*
 * Turns per-band features into a spectral mask with one head per band. The constructors check and
 * adjust the options before the base class builds the heads, so a bad layout fails before any
 * layer exists. In forward, the overlapping estimator appends conditioning, runs the heads through
 * compute_masks and sums the weighted results into a full-frequency mask. The side-by-side one
 * only joins the head outputs.
 */
#include "models/bandsplit/MaskEstimators.h"

#include <sstream>
#include <stdexcept>

#include "models/bandsplit/BandChecks.h"

namespace pexora
{
namespace
{
// Changes its argument and returns a reference to it, so callers pass a copy they own. The heads
// must accept features and conditioning together: 128 features with a condition_width of 16 give
// heads of width 144.
const MaskEstimatorOptions& withWideHeads(MaskEstimatorOptions& o)
{
    o.feature_width += o.condition_width;
    return o;
}

// Runs inside the base class initialiser. Only the returned copy has the wider feature_width; the
// estimator's own members are still set from the caller's options.
MaskEstimatorOptions checkedOverlapping(const MaskEstimatorOptions& o)
{
    check_nonzero_bandwidth(o.band_specs);
    check_no_gap(o.band_specs);
    // A band's end is exclusive, so a band ending at 1025 fits a mask of 1025 bins. Without
    // freq_bins construction passes, but forward refuses to run.
    if (o.freq_bins)
        for (size_t i = 0; i < o.band_specs.size(); ++i)
            if (o.band_specs[i].second > *o.freq_bins)
                throw std::invalid_argument("OverlappingMaskEstimator: band " + std::to_string(i) + " ends at bin "
                                            + std::to_string(o.band_specs[i].second) + ", beyond the "
                                            + std::to_string(*o.freq_bins) + " bins of the mask");
    if (o.band_weights && o.band_weights->size() != o.band_specs.size())
        throw std::invalid_argument("OverlappingMaskEstimator: " + std::to_string(o.band_weights->size())
                                    + " band weights for " + std::to_string(o.band_specs.size()) + " bands");
    if (o.condition_width < 0)
        throw std::invalid_argument("OverlappingMaskEstimator: condition_width must not be negative");
    auto widened = o;
    return withWideHeads(widened);
}

// Joining masks end to end is only correct if no bin is covered twice, hence the extra overlap
// check. Clearing condition_width keeps the heads at the plain feature width.
MaskEstimatorOptions checkedSideBySide(const MaskEstimatorOptions& o)
{
    check_nonzero_bandwidth(o.band_specs);
    check_no_gap(o.band_specs);
    check_no_overlap(o.band_specs);
    auto plain = o;
    plain.band_weights.reset();
    plain.freq_bins.reset();
    plain.condition_width = 0;
    plain.use_band_weights = true;
    return plain;
}
}

MultiBandMaskEstimator::MultiBandMaskEstimator(const MaskEstimatorOptions& o)
    : band_bin_counts(band_widths_from_specs(o.band_specs)), band_count(static_cast<int64_t>(o.band_specs.size()))
{
    if (o.band_head_options && !o.band_head_options->empty())
        throw std::invalid_argument("mask estimator: the band head takes no option '"
                                    + o.band_head_options->begin()->first + "'");
    // Each head is kept twice: its module in the registered list, which exposes the parameters,
    // and its callable in heads, which does the work. A factory must return a callable that uses
    // that same module, or the registered parameters would not be the ones applied.
    torch::nn::ModuleList list;
    for (auto bins : band_bin_counts)
    {
        BandMaskHeadOptions head;
        head.band_bins = bins;
        head.feature_width = o.feature_width;
        head.hidden_width = o.hidden_width;
        head.channels = o.channels;
        head.activation_name = o.activation_name;
        head.activation_options = o.activation_options;
        head.complex_output = o.complex_output;
        auto built = o.band_head_class(head);
        list->push_back(built.module);
        heads.push_back(std::move(built));
    }
    band_heads = register_module("band_heads", list);
}

std::vector<torch::Tensor> MultiBandMaskEstimator::compute_masks(const torch::Tensor& q)
{
    TORCH_CHECK(q.dim() == 4, "mask estimator: expected batch x bands x frames x features, got ", q.sizes());
    TORCH_CHECK(q.size(1) >= band_count, "mask estimator: ", band_count, " heads but ", q.size(1),
                " bands of features");
    std::vector<torch::Tensor> masks;
    masks.reserve(heads.size());
    for (int64_t b = 0; b < band_count; ++b)
        masks.push_back(heads[b].forward(q.select(1, b)));
    return masks;
}

// Adds no conditioning, so for an overlapping estimator with a condition_width the caller must
// pass features that are already widened.
torch::Tensor MultiBandMaskEstimator::compute_mask(const torch::Tensor& q, int64_t b)
{
    TORCH_CHECK(q.dim() == 4, "mask estimator: expected batch x bands x frames x features, got ", q.sizes());
    TORCH_CHECK(b >= 0 && b < band_count && b < q.size(1), "mask estimator: no band ", b, " among ", band_count,
                " heads and ", q.size(1), " bands of features");
    return heads[b].forward(q.select(1, b));
}

OverlappingMaskEstimator::OverlappingMaskEstimator(const MaskEstimatorOptions& o)
    : MultiBandMaskEstimator(checkedOverlapping(o)), freq_bins(o.freq_bins), band_specs(o.band_specs),
      channels(o.channels), condition_width(o.condition_width)
{
    // use_band_weights can only become true together with a filled weights vector; forward indexes
    // that vector on the strength of this flag.
    if (o.band_weights)
    {
        // Registered as buffers, the weights are saved and moved with the module but not trained.
        // The clone keeps them apart from the caller's tensors.
        for (size_t i = 0; i < o.band_weights->size(); ++i)
            weights.push_back(register_buffer(band_weight_prefix + std::to_string(i),
                                              (*o.band_weights)[i].to(torch::kFloat32).reshape({ -1 }).clone()));
        use_band_weights = o.use_band_weights;
    }
}

// Takes options that checkedSideBySide has already prepared, and so skips the overlapping checks
// and the widening.
OverlappingMaskEstimator::OverlappingMaskEstimator(const MaskEstimatorOptions& o, SideBySide)
    : MultiBandMaskEstimator(o), freq_bins(o.freq_bins), band_specs(o.band_specs), channels(o.channels),
      condition_width(0)
{
}

torch::Tensor OverlappingMaskEstimator::forward(const torch::Tensor& input,
                                                const c10::optional<torch::Tensor>& condition)
{
    TORCH_CHECK(input.dim() == 4, "mask estimator: expected batch x bands x frames x features, got ", input.sizes());
    TORCH_CHECK(freq_bins, "OverlappingMaskEstimator: built without freq_bins");
    auto q = input;
    const auto batch = q.size(0), bands = q.size(1), frames = q.size(2);
    // The heads were built for the widened input, so missing conditioning still has to fill its
    // columns.
    if (!condition)
    {
        if (condition_width > 0)
            q = torch::cat({ q, torch::zeros({ batch, bands, frames, condition_width }, q.options()) }, -1);
    }
    else
    {
        // A vector per batch item is repeated over bands and frames as a view: 2 x 16 with 60
        // bands and 100 frames becomes 2 x 60 x 100 x 16.
        auto c = *condition;
        if (c.dim() == 2)
            c = c.unsqueeze(1).unsqueeze(1).expand({ c.size(0), bands, frames, c.size(1) });
        else if (c.dim() == 4)
        {
            if (c.size(0) != batch || c.size(1) != bands || c.size(2) != frames)
            {
                std::ostringstream shape;
                shape << c.sizes();
                throw std::invalid_argument("mask estimator: conditioning of shape " + shape.str()
                                            + " does not match the band features' batch, bands and frames");
            }
        }
        else
        {
            std::ostringstream shape;
            shape << c.sizes();
            throw std::invalid_argument("mask estimator: conditioning must have 2 or 4 axes, got shape " + shape.str());
        }
        // The last axis of the conditioning must equal condition_width, since the heads expect
        // exactly that sum.
        q = torch::cat({ q, c.to(q.dtype()) }, -1);
    }
    auto masks = compute_masks(q);
    // The sum takes its type and device from the first mask, so complex masks add up in a complex
    // tensor.
    auto result =
        torch::zeros({ batch, channels, *freq_bins, frames }, masks.empty() ? q.options() : masks.front().options());
    for (int64_t b = 0; b < band_count; ++b)
    {
        auto mask = masks[b];
        if (use_band_weights)
            mask = mask
                   * weights.at(b)
                         .to(mask.device())
                         .index({ torch::indexing::None, torch::indexing::None, torch::indexing::Slice(),
                                  torch::indexing::None });
        // The slice is a view, so the addition writes into result. With bands 0 to 4 and 2 to 6,
        // bins 2 and 3 receive both masks.
        const auto [start, end] = band_specs[b];
        result.slice(2, start, end) += mask;
    }
    return result;
}

NonOverlappingMaskEstimator::NonOverlappingMaskEstimator(const MaskEstimatorOptions& o)
    : OverlappingMaskEstimator(checkedSideBySide(o), SideBySide {})
{
}

// Axis 2 holds the bins, and band order is bin order: bands 0 to 4 and 4 to 10 give 10 bins.
torch::Tensor NonOverlappingMaskEstimator::forward(const torch::Tensor& q, const c10::optional<torch::Tensor>&)
{
    return torch::cat(compute_masks(q), 2);
}
}
