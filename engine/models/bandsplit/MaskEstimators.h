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
// Builds one band's head.
using BandHeadFactory = std::function<std::shared_ptr<BandMaskHead>(const BandMaskHeadOptions&)>;
std::shared_ptr<BandMaskHead> makeBandMaskHead(const BandMaskHeadOptions& options);

struct MaskEstimatorOptions
{
    BandSpecList band_specs;
    int64_t feature_width = 0;
    int64_t hidden_width = 0;
    int64_t channels = 1;
    std::string activation_name = "Tanh";
    std::optional<NamedOptions> activation_options;
    bool complex_output = true;
    BandHeadFactory band_head_class = makeBandMaskHead;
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
    std::vector<torch::Tensor> compute_masks(const torch::Tensor& q);

    const std::vector<int64_t> band_bin_counts;
    const int64_t band_count;
    torch::nn::ModuleList band_heads;

private:
    std::vector<std::shared_ptr<BandMaskHead>> heads;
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

    torch::Tensor forward(const torch::Tensor& q, const c10::optional<torch::Tensor>& condition = c10::nullopt) override;
};
}
