#pragma once

#include <torch/torch.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/bandsplit/BandSplitEmbedding.h"
#include "models/bandsplit/MaskEstimators.h"
#include "models/bandsplit/TfModelBase.h"

namespace pexora
{
// Named options of the band-split core networks; each class reads the ones
// its constructor takes.
struct CoreNetworkOptions
{
    int64_t channels = 1;
    std::vector<std::string> stem_names;
    BandSpecList band_specs;
    bool require_no_overlap = false;
    bool require_no_gap = false;
    bool unsupported_flag = false;
    bool joint_channel_projection = true;
    int64_t sequence_depth = 2;
    int64_t embedding_width = 64;
    int64_t sequence_hidden_width = 128;
    bool sequence_flag = true;
    std::string sequence_kind = "LSTM"; // the recurrent stack's layer kind
    double sequence_real_option = 0.0;  // the attention and convolution stacks' spare option
    int64_t hidden_width = 128;
    int64_t condition_width = 0;
    std::string activation_name = "Tanh";
    std::optional<NamedOptions> activation_options;
    bool complex_output = true;
    bool overlapping_bands = false;
    std::optional<std::vector<torch::Tensor>> band_weights;
    std::optional<int64_t> freq_bins;
    bool use_band_weights = true;
    bool mult_add_masks = false;
    int64_t kernel_option_1 = 0, kernel_option_2 = 0, kernel_option_3 = 0, kernel_option_4 = 0, kernel_option_5 = 0;
};

// Stem name -> that stem's estimated complex spectrogram, in stem order.
using StemSpectrograms = std::vector<std::pair<std::string, torch::Tensor>>;

// What a multi-stem core network returns: its estimates under `spectrogram`.
struct CoreNetworkResult
{
    StemSpectrograms spectrogram;
};

// Root of the band-split core networks: applies a mask as the element-wise
// product unless a network replaces `mask`.
class CoreNetworkBase : public torch::nn::Module
{
public:
    static torch::Tensor product_mask(const torch::Tensor& x, const torch::Tensor& m) { return x * m; }
    virtual torch::Tensor mask(const torch::Tensor& x, const torch::Tensor& m) { return product_mask(x, m); }

    std::shared_ptr<BandSplitEmbedding> band_split_layer;
    std::shared_ptr<TfModelBase> sequence_layer;

protected:
    void setBandSplitLayer(std::shared_ptr<BandSplitEmbedding> layer);
    void setSequenceLayer(std::shared_ptr<TfModelBase> layer);
};

// Multi-stem masking body: band split, sequence stack, one mask estimator per
// stem, each mask applied to the mixture spectrogram. Channels are folded into
// the batch (each channel is separated as a mono spectrogram), so the band
// split sees one channel.
class MaskingCoreNetwork : public CoreNetworkBase
{
public:
    // The stem name no estimator may have (the mixture's own name).
    static constexpr const char* reserved_stem_name = "mixture";
    // The reshape before the band split: (folded, channels, bins, frames).
    static constexpr int64_t folded_size = -1, folded_channels = 1;

    // x: batch x channels x bins x frames, complex. Every stem's estimate has
    // x's sizes. The flag is accepted and unused.
    CoreNetworkResult forward(const torch::Tensor& x, const c10::optional<torch::Tensor>& condition = c10::nullopt,
                              bool ignored_flag = false);

    void instantiate_bandsplit(const CoreNetworkOptions& options);
    void instantiate_mask_estim(const CoreNetworkOptions& options);

    torch::nn::ModuleDict mask_estimators { nullptr };

protected:
    void setMaskEstimators(std::vector<std::pair<std::string, std::shared_ptr<OverlappingMaskEstimator>>> estimators);
    std::vector<std::pair<std::string, std::shared_ptr<OverlappingMaskEstimator>>> estimators;
};

// Refuses empty, repeated or reserved stem names.
void checkStemNames(const std::vector<std::string>& stem_names, const std::string& owner);

// Recurrent stack. Mult-add masking (a multiplicative and an additive mask
// part) has no estimator that delivers such masks, so it is refused.
class MultiStemCoreA : public MaskingCoreNetwork
{
public:
    explicit MultiStemCoreA(const CoreNetworkOptions& options);
    torch::Tensor mask(const torch::Tensor& x, const torch::Tensor& m) override;
    // x times m[..., 0] plus m[..., 1], for masks of five axes.
    static torch::Tensor _mult_add_mask(const torch::Tensor& x, const torch::Tensor& m);

    bool mult_add_masks = false;
};

// Attention stack.
class MultiStemCoreB : public MaskingCoreNetwork
{
public:
    explicit MultiStemCoreB(const CoreNetworkOptions& options);
};

// Convolution stack.
class MultiStemCoreC : public MaskingCoreNetwork
{
public:
    explicit MultiStemCoreC(const CoreNetworkOptions& options);
};

// Applies each stem's mask as a small kernel per bin.
class KernelMaskCoreBase : public MaskingCoreNetwork
{
public:
    // m: (M0, C, KF, KT, F, T) with odd kernel sizes; every bin is kept with a
    // weight pooled from the windows covering it. Returns (-1, C, F, T).
    torch::Tensor mask(const torch::Tensor& x, const torch::Tensor& m) override;
    // x: (A0, C, F, T), m: (KF, KT, A2, A3, F, T); a per-bin correlation
    // kernel over the bins inside the spectrogram.
    static torch::Tensor old_mask(const torch::Tensor& x, const torch::Tensor& m);
};

// Needs a kernel-mask estimator, which has no defined form: construction
// checks the options as far as they go and is then refused.
class KernelMaskCoreA : public KernelMaskCoreBase
{
public:
    explicit KernelMaskCoreA(const CoreNetworkOptions& options);
};

// Single-stem body: one mask, returned applied to x (x's shape, not reshaped).
class SingleStemCoreBase : public CoreNetworkBase
{
public:
    torch::Tensor forward(const torch::Tensor& x);

    std::shared_ptr<NonOverlappingMaskEstimator> mask_estimators;

protected:
    void build(const CoreNetworkOptions& options, std::shared_ptr<TfModelBase> stack);
};

class SingleStemCoreA : public SingleStemCoreBase
{
public:
    explicit SingleStemCoreA(const CoreNetworkOptions& options);
};

class SingleStemCoreB : public SingleStemCoreBase
{
public:
    explicit SingleStemCoreB(const CoreNetworkOptions& options);
};
}
