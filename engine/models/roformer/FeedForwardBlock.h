#pragma once

#include <torch/torch.h>

#include "models/common/DerivedTensors.h"
#include "models/common/LayerSequence.h"
#include "models/roformer/ScaledL2Norm.h"

namespace pexora
{
// Pre-normalised position-wise feed-forward layer; the caller adds the residual.
class FeedForwardBlock : public torch::nn::Module
{
public:
    FeedForwardBlock(int64_t width, double multiplier, double dropout_prob);
    torch::Tensor forward(const torch::Tensor& x);
    // The residual step, x plus forward(x); without gradients the contracting
    // product accumulates onto x plus its bias.
    torch::Tensor forwardPlusInput(const torch::Tensor& x);
    // The residual step in place (x contiguous): x += forward(x).
    void addTo(torch::Tensor& x);

    std::shared_ptr<LayerSequence> net;

private:
    torch::Tensor hidden(const torch::Tensor& x);
    // Inference with a contracting bias: the product adds onto a residual.
    bool contractsOntoResidual() const;
    // The steps of `net` that forward() runs itself.
    std::shared_ptr<ScaledL2Norm> norm;
    torch::nn::Linear expand { nullptr };
    torch::nn::GELU activation { nullptr };
    torch::nn::Dropout innerDropout { nullptr };
    torch::nn::Linear contract { nullptr };
    torch::nn::Dropout outerDropout { nullptr };
    // The expanding layer's weight with the norm's gain folded in.
    DerivedTensors expandWeight;
};
}
