#pragma once

#include <torch/torch.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/bandsplit/BandMaskHeads.h"
#include "models/bandsplit/BandSpecList.h"

namespace pexora
{
// One band's head as an estimator holds it: the layer (registered under
// band_heads) and its call, features (batch x frames x features) to the band's
// mask. The head class is the estimators' parameter, so both network versions
// build their own heads through the same estimators.
struct BandHead
{
    std::shared_ptr<torch::nn::Module> module;
    std::function<torch::Tensor(const torch::Tensor&)> forward;
};

// Builds one band's head: the head class.
using BandHeadFactory = std::function<BandHead(const BandMaskHeadOptions&)>;

// The factory of a head class constructed from the shared head options.
template <typename Head>
BandHead makeBandHead(const BandMaskHeadOptions& options)
{
    auto head = std::make_shared<Head>(options);
    return { head, [head](const torch::Tensor& x) { return head->forward(x); } };
}

struct MaskEstimatorOptions
{
    BandSpecList band_specs;
    int64_t feature_width = 0;
    int64_t hidden_width = 0;
    int64_t channels = 1;
    std::string activation_name = "Tanh";
    std::optional<NamedOptions> activation_options;
    bool complex_output = true;
    BandHeadFactory band_head_class = makeBandHead<BandMaskHead>;
    // Further head options; the default head takes none, so it must stay empty.
    std::optional<NamedOptions> band_head_options;
    // Overlapping estimator only; the side-by-side one ignores them.
    std::optional<std::vector<torch::Tensor>> band_weights;
    std::optional<int64_t> freq_bins;
    int64_t condition_width = 0;
    bool use_band_weights = true;
};

// Root of the mask estimators.
class MaskEstimatorRoot : public torch::nn::Module
{
};

// One head per band of a layout; compute_masks runs head b on band b's features.
class MultiBandMaskEstimator : public MaskEstimatorRoot
{
public:
    explicit MultiBandMaskEstimator(const MaskEstimatorOptions& options);

    // q: batch x bands x frames x features -> one mask per head, in band order.
    // Bands of q beyond the heads are ignored.
    std::vector<torch::Tensor> compute_masks(const torch::Tensor& q);
    // Head b on band b's features.
    torch::Tensor compute_mask(const torch::Tensor& q, int64_t b);

    const std::vector<int64_t> band_bin_counts;
    const int64_t band_count;
    torch::nn::ModuleList band_heads;

private:
    std::vector<BandHead> heads;
};

// Adds every band's mask, times its registered weight, into its bins of a
// full-frequency mask (batch x channels x freq_bins x frames); overlapping
// bins receive the sum. Conditioning features can be appended to every band's
// features first; absent conditioning is zeros of condition_width.
class OverlappingMaskEstimator : public MultiBandMaskEstimator
{
public:
    static constexpr const char* band_weight_prefix = "band_weight_";

    explicit OverlappingMaskEstimator(const MaskEstimatorOptions& options);

    // condition: batch x condition_width, or batch x bands x frames x condition_width.
    virtual torch::Tensor forward(const torch::Tensor& q, const c10::optional<torch::Tensor>& condition = c10::nullopt);

    const std::optional<int64_t> freq_bins;
    const BandSpecList band_specs;
    const int64_t channels;
    bool use_band_weights = false;
    const int64_t condition_width;

protected:
    struct SideBySide
    {
    };
    OverlappingMaskEstimator(const MaskEstimatorOptions& options, SideBySide);

private:
    std::vector<torch::Tensor> weights;
};

// For layouts tiling the spectrum from bin 0: the band masks joined end to end.
// Band weights, bin count and conditioning are ignored.
class NonOverlappingMaskEstimator : public OverlappingMaskEstimator
{
public:
    explicit NonOverlappingMaskEstimator(const MaskEstimatorOptions& options);

    torch::Tensor forward(const torch::Tensor& q,
                          const c10::optional<torch::Tensor>& condition = c10::nullopt) override;
};
}
