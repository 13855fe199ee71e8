/*
 * Measures how far apart two tensors are by their largest absolute difference.
 */
#pragma once

#include <torch/torch.h>

namespace pexora::demucs_test
{
inline double maxDifference(const torch::Tensor& a, const torch::Tensor& b)
{
    return (a - b).abs().max().item<double>();
}
}
