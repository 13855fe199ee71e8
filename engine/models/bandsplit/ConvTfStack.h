#pragma once

#include <torch/torch.h>

#include "models/bandsplit/TfModelBase.h"
#include "models/common/LayerSequence.h"

namespace pexora
{
// One residual 2-D convolution pass over bands and frames together, in the
// channel-first layout (batch, features, bands, frames).
class ConvTfBlock : public torch::nn::Module
{
public:
    // Both convolutions: 3 x 3 kernels spread 3 bins apart, padded to keep the
    // bands and frames.
    static constexpr int64_t kernel_size = 3, dilation = 3, padding = 3;

    // bidirectional and spare_rate are accepted and unused.
    ConvTfBlock(int64_t feature_dim, int64_t hidden_dim, bool bidirectional, double spare_rate);

    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::GroupNorm norm { nullptr };
    std::shared_ptr<LayerSequence> conv;
    torch::nn::Conv2d proj { nullptr };
};

// Convolution time-frequency stack: features to the channel position, 2 x
// num_layers blocks in sequence, features back last.
class ConvTfStack : public TfModelBase
{
public:
    ConvTfStack(int64_t num_layers, int64_t feature_dim, int64_t hidden_dim, bool bidirectional, double spare_rate);

    torch::Tensor forward(const torch::Tensor& z) override;

    std::shared_ptr<LayerSequence> blocks;
};
}
