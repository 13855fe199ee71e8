#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace pexora
{
// The residual branch's options: block count, width divisor, initial
// per-channel scale, and GELU (true) or ReLU between its convolutions.
struct DemucsBranchOptions
{
    int64_t level_count = 2;
    double branch_option_2 = 8.0;
    double branch_option_3 = 1e-3;
    bool gelu = true;
};

// What one level's encoder and decoder layers are built with.
struct DemucsLayerOptions
{
    int64_t level_kernel_size = 8;
    int64_t level_stride = 4;
    // Convolves along the frequency axis (2-D); otherwise along time (1-D).
    bool frequency = true;
    // Padded so that a frequency layer gives bins / stride rows; without it
    // (the last frequency level) the kernel spans every row and gives one.
    bool padding = true;
    // Group normalisation after the convolutions.
    bool staged = false;
    // A gated (GLU) rewrite convolution after the main one (encoder) or
    // before the transposed one (decoder).
    bool layer_option_flag = true;
    // Group count of the normalisations.
    int64_t layer_option_value = 4;
    DemucsBranchOptions branch;
    // Decoders of frequency levels only: whether the rewrite convolution's
    // context also spans the frequency axis (default yes).
    std::optional<bool> context_freq;
};

// Per-channel learned scale of a residual block's output.
class LayerScale : public torch::nn::Module
{
public:
    LayerScale(int64_t channels, double init);
    // (B, C, T) -> (B, C, T).
    torch::Tensor forward(const torch::Tensor& x);

    torch::Tensor scale;
};

// Residual blocks of dilated 1-D convolutions over time: each block adds
// conv(C -> C / divisor, 3, dilation 2^d), GroupNorm(1), activation,
// conv(-> 2C, 1), GroupNorm(1), GLU, LayerScale to its input.
// Members: layers.<block>.<0..6>.
class DemucsResidualBranch : public torch::nn::Module
{
public:
    DemucsResidualBranch(int64_t channels, const DemucsBranchOptions& options);
    // (B, C, T) -> (B, C, T).
    torch::Tensor forward(torch::Tensor x);

    torch::nn::ModuleList layers;
};

// One slot of the spectral or waveform stacks: an encoder, a decoder, or a
// multi-band wrapper around one of them.
class DemucsLevelLayer : public torch::nn::Module
{
public:
    // x: (B, C, F, T) at frequency and spectral time-only levels, (B, C, T)
    // in the waveform branch. `inject`, when given, is added after the main
    // convolution: (B, C, T) waveform features meeting a one-row spectral level.
    virtual torch::Tensor encode(const torch::Tensor& x, const c10::optional<torch::Tensor>& inject);
    // Returns (output, pre-output): the pre-output is what the transposed
    // convolution receives. `length` is the output's time length.
    virtual std::pair<torch::Tensor, torch::Tensor> decode(const torch::Tensor& x,
                                                           const c10::optional<torch::Tensor>& skip, int64_t length);
    // A layer built with the same arguments (fresh weights).
    virtual std::shared_ptr<DemucsLevelLayer> fresh() const = 0;

    const DemucsLayerOptions& options() const { return layerOptions; }
    // Marks the waveform layers of the level where the branches meet.
    bool last_frequency_level = false;

protected:
    DemucsLayerOptions layerOptions;
};

// Convolution (frequency levels: kernel (k, 1), stride (s, 1); otherwise 1-D
// kernel k, stride s), GroupNorm when staged, GELU, the residual branch when
// enabled, then the rewrite convolution (kernel 1 + 2 x context) with GLU.
// Waveform and time-only levels divide the length by the stride rounding up;
// padded frequency levels divide the rows by the stride (they must divide).
// Members: conv, norm1, branch, rewrite, norm2 (each only when used).
class DemucsEncoderLayer : public DemucsLevelLayer
{
public:
    DemucsEncoderLayer(int64_t in_width, int64_t out_width, int64_t branch, int64_t context, bool last_frequency_level,
                       const DemucsLayerOptions& options);

    torch::Tensor encode(const torch::Tensor& x, const c10::optional<torch::Tensor>& inject) override;
    std::shared_ptr<DemucsLevelLayer> fresh() const override;

    torch::nn::Conv2d conv2d { nullptr };
    torch::nn::Conv1d conv1d { nullptr };
    torch::nn::GroupNorm norm1 { nullptr };
    std::shared_ptr<DemucsResidualBranch> branch;
    torch::nn::Conv2d rewrite2d { nullptr };
    torch::nn::Conv1d rewrite1d { nullptr };
    torch::nn::GroupNorm norm2 { nullptr };

private:
    int64_t inWidth, outWidth, branchBits, context;
};

// Adds the skip, runs the rewrite convolution with GLU (GroupNorm when
// staged) and the residual branch when enabled (this is the pre-output),
// then the transposed convolution, cut back to the level's rows and to
// `length`, and, unless it is the last level, GroupNorm when staged and GELU.
// Members: rewrite, norm1, branch, conv_tr, norm2 (each only when used).
class DemucsDecoderLayer : public DemucsLevelLayer
{
public:
    DemucsDecoderLayer(int64_t in_width, int64_t out_width, int64_t branch, bool last_frequency_level, bool last,
                       int64_t context, const DemucsLayerOptions& options);

    std::pair<torch::Tensor, torch::Tensor> decode(const torch::Tensor& x, const c10::optional<torch::Tensor>& skip,
                                                   int64_t length) override;
    std::shared_ptr<DemucsLevelLayer> fresh() const override;

    torch::nn::Conv2d rewrite2d { nullptr };
    torch::nn::Conv1d rewrite1d { nullptr };
    torch::nn::GroupNorm norm1 { nullptr };
    std::shared_ptr<DemucsResidualBranch> branch;
    torch::nn::ConvTranspose2d conv_tr2d { nullptr };
    torch::nn::ConvTranspose1d conv_tr1d { nullptr };
    torch::nn::GroupNorm norm2 { nullptr };

private:
    int64_t inWidth, outWidth, branchBits, context;
    bool last;
};
}
