#pragma once

#include <torch/torch.h>

#include <memory>
#include <utility>
#include <vector>

#include "models/common/RotaryEmbedding.h"
#include "models/roformer/AttentionLayer.h"
#include "models/roformer/FeedForwardBlock.h"
#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
struct TransformerStackOptions
{
    int64_t width = 0;
    int64_t layer_count = 0;
    int64_t head_width = 64;
    int64_t head_count = 8;
    double attention_dropout = 0.0;
    double feedforward_dropout = 0.0;
    double feedforward_multiplier = 4.0;
    bool final_norm = true;
    std::shared_ptr<const RotaryEmbedding> rotary_embedding;
    bool use_flash = true;
    bool linear_attention = false;
};

// Pre-normalised (attention, feed-forward) pairs with residual additions,
// optionally followed by a final norm.
class TransformerStack : public torch::nn::Module
{
public:
    explicit TransformerStack(const TransformerStackOptions& options);
    // x: (..., tokens, width), every leading index a sequence of its own.
    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::ModuleList layers;
    std::shared_ptr<torch::nn::Module> norm;

private:
    torch::Tensor forwardLayers(const torch::Tensor& x);

    std::vector<std::pair<std::shared_ptr<AttentionLayer>, std::shared_ptr<FeedForwardBlock>>> pairs;
    std::function<torch::Tensor(const torch::Tensor&)> applyNorm;
    std::shared_ptr<ScaledL2Norm> finalNorm;
};
}
