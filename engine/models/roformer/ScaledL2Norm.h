#pragma once

#include <torch/torch.h>

namespace pexora
{
// Unit-length normalisation along the last axis, times sqrt(width) and a
// learned per-feature gain: a root-mean-square norm.
class ScaledL2Norm : public torch::nn::Module
{
public:
    explicit ScaledL2Norm(int64_t width);
    torch::Tensor forward(const torch::Tensor& x);

    double scale;
    torch::Tensor gain;
};

// Unit-length vectors along the last axis; zero vectors stay zero.
torch::Tensor l2norm(const torch::Tensor& x);
}
