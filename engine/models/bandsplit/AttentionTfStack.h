#pragma once

#include <torch/torch.h>

#include "models/bandsplit/TfModelBase.h"

namespace pexora
{
// One self-attention encoder pass along axis 2 of (batch, rows, steps,
// features), every (batch item, row) one sequence; causal when not bidirectional.
class AttentionTfBlock : public torch::nn::Module
{
public:
    static constexpr int64_t attention_heads = 4;

    // spare_rate is accepted and unused. feature_dim must be a multiple of
    // attention_heads.
    AttentionTfBlock(int64_t feature_dim, int64_t hidden_dim, bool bidirectional, double spare_rate);

    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::TransformerEncoderLayer encoder { nullptr };
    const bool causal;
};

// Attention time-frequency stack: one layer norm, then 2 x num_layers blocks,
// alternately along frames and bands, with no residual around them.
class AttentionTfStack : public TfModelBase
{
public:
    AttentionTfStack(int64_t num_layers, int64_t feature_dim, int64_t hidden_dim, bool bidirectional,
                     double spare_rate);

    torch::Tensor forward(const torch::Tensor& z) override;

    torch::nn::LayerNorm norm { nullptr };
    torch::nn::ModuleList blocks;

private:
    std::vector<std::shared_ptr<AttentionTfBlock>> sequence;
};
}
