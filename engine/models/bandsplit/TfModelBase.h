#pragma once

#include <torch/torch.h>

namespace pexora
{
// Common type of the time-frequency stacks: band features
// (batch x bands x frames x features) in, the same shape out.
class TfModelBase : public torch::nn::Module
{
public:
    virtual torch::Tensor forward(const torch::Tensor& z) = 0;
};

// Exchanges the band and frame axes.
inline torch::Tensor swapBandsAndFrames(const torch::Tensor& z)
{
    return z.transpose(1, 2);
}

// Features to the channel position and back: (n, r, c, f) <-> (n, f, r, c).
inline torch::Tensor featuresFirst(const torch::Tensor& x)
{
    return x.permute({ 0, 3, 1, 2 });
}

inline torch::Tensor featuresLast(const torch::Tensor& x)
{
    return x.permute({ 0, 2, 3, 1 });
}
}
