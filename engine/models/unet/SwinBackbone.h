#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "models/common/LayerSequence.h"
#include "models/roformer/AttentionKernel.h"

namespace pexora
{
// Self-attention inside square windows of tokens, with a learned bias per
// relative offset and head. Tokens (windows, N, C) -> (windows, N, C).
class WindowAttention : public torch::nn::Module
{
public:
    WindowAttention(int64_t dim, int64_t heads, int64_t window);
    // `mask` (windows per image, N, N) is added to the scores of shifted windows.
    torch::Tensor forward(const torch::Tensor& tokens, const c10::optional<torch::Tensor>& mask);

    torch::Tensor relative_position_bias_table; // ((2w - 1)^2, heads)
    torch::nn::Linear qkv { nullptr };
    torch::nn::Linear proj { nullptr };

    int64_t heads;
    int64_t window;
    torch::Tensor relativePositionIndex; // (N, N), computed, not saved

private:
    std::shared_ptr<AttentionKernel> kernel;
};

// Windowed attention and a feed-forward step, each residual; odd blocks shift
// the windows by half a window so information crosses window borders.
class SwinBlock : public torch::nn::Module
{
public:
    SwinBlock(int64_t dim, int64_t heads, int64_t window, int64_t shift, int64_t mlpRatio);
    // x: (B, H, W, C) with H and W whole windows.
    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::LayerNorm norm1 { nullptr };
    std::shared_ptr<WindowAttention> attention;
    torch::nn::LayerNorm norm2 { nullptr };
    std::shared_ptr<LayerSequence> mlp;

    int64_t window;
    int64_t shift;
};

// Joins each 2x2 group of tokens: (B, H, W, C) -> (B, H / 2, W / 2, 2C).
class PatchMerging : public torch::nn::Module
{
public:
    explicit PatchMerging(int64_t dim);
    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::LayerNorm norm { nullptr };
    torch::nn::Linear reduction { nullptr };
};

// A strided convolution cuts the image into patches, one token each.
class PatchEmbedding : public torch::nn::Module
{
public:
    PatchEmbedding(int64_t in, int64_t dim, int64_t patch);
    // (B, in, H, W) -> (B, H / patch, W / patch, dim)
    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::Conv2d projection { nullptr };
    torch::nn::LayerNorm norm { nullptr };
};

class SwinStage : public torch::nn::Module
{
public:
    SwinStage(int64_t dim, int64_t depth, int64_t heads, int64_t window, int64_t mlpRatio, bool merge);

    torch::nn::ModuleList blocks;
    std::shared_ptr<PatchMerging> downsample; // none in the last stage
    std::vector<std::shared_ptr<SwinBlock>> blockList;
};

struct SwinVariant
{
    int64_t inputChannels;
    int64_t patch;
    int64_t embedding;
    std::vector<int64_t> depths;
    std::vector<int64_t> heads;
    int64_t window;
    int64_t mlpRatio;
};

// Swin Transformer: patch embedding, then stages of windowed attention, each
// after the first at half the size and twice the width.
class SwinBackbone : public torch::nn::Module
{
public:
    explicit SwinBackbone(const SwinVariant& variant);
    // One feature map (B, C_i, H_i, W_i) per stage; H and W must be whole
    // multiples of sizeMultiple().
    std::vector<torch::Tensor> forward(const torch::Tensor& image);
    int64_t sizeMultiple() const;

    std::shared_ptr<PatchEmbedding> patch_embed;
    torch::nn::ModuleList stages;
    torch::nn::ModuleList norms;

    std::vector<int64_t> widths;

private:
    SwinVariant variant;
    std::vector<std::shared_ptr<SwinStage>> stageList;
    std::vector<torch::nn::LayerNorm> normList;
};
}
