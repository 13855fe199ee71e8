#pragma once

#include <torch/torch.h>

#include <memory>

#include "models/common/DerivedTensors.h"
#include "models/common/LayerSequence.h"
#include "models/common/RotaryEmbedding.h"
#include "models/roformer/AttentionKernel.h"
#include "models/roformer/AttentionLayer.h"
#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
// Multi-head attention with optional rotary positions on queries and keys and
// a learned sigmoid gate per head and token.
class GatedAttention : public AttentionLayer
{
public:
    GatedAttention(int64_t width, int64_t head_count, int64_t head_width, double dropout_prob,
                   std::shared_ptr<const RotaryEmbedding> rotary_embedding, bool use_flash);
    torch::Tensor forward(const torch::Tensor& x) override;
    // Without gradients the output projection adds its product to a copy of x.
    torch::Tensor forwardPlusInput(const torch::Tensor& x) override;
    // Without gradients the output projection accumulates onto x itself.
    void addTo(torch::Tensor& x) override;

    int64_t head_count;
    std::shared_ptr<const RotaryEmbedding> rotary_embedding;
    std::shared_ptr<AttentionKernel> kernel;
    std::shared_ptr<ScaledL2Norm> norm;
    torch::nn::Linear qkv_projection { nullptr };
    torch::nn::Linear gate_projection { nullptr };
    std::shared_ptr<LayerSequence> output_projection;

private:
    // The heads' gated outputs, merged: (batch, tokens, heads x head width).
    torch::Tensor mergedHeads(const torch::Tensor& x);
    torch::nn::Linear output_linear { nullptr };
    // Both projections' weights in one, the norm's gain folded in.
    DerivedTensors projectionWeight;
    // Without gradients: that weight input-major, and the product's bias (zero
    // but for the gates').
    DerivedTensors projectionByInput;
};
}
