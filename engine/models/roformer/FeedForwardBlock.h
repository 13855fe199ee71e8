#pragma once

#include <torch/torch.h>

#include "models/common/LayerSequence.h"

namespace pexora
{
// Pre-normalised position-wise feed-forward layer; the caller adds the residual.
class FeedForwardBlock : public torch::nn::Module
{
public:
    FeedForwardBlock(int64_t width, double multiplier, double dropout_prob);
    torch::Tensor forward(const torch::Tensor& x);

    std::shared_ptr<LayerSequence> net;
};
}
