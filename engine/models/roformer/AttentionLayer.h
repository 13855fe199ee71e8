#pragma once

#include <torch/torch.h>

namespace pexora
{
// A token-mixing layer of a transformer stack: (batch, tokens, width) in and out.
class AttentionLayer : public torch::nn::Module
{
public:
    virtual torch::Tensor forward(const torch::Tensor& x) = 0;
    // The residual step, x plus the layer's output.
    virtual torch::Tensor forwardPlusInput(const torch::Tensor& x) { return forward(x) + x; }
    // The residual step in place: x += the layer's output (x contiguous).
    virtual void addTo(torch::Tensor& x) { x.add_(forward(x)); }
};
}
