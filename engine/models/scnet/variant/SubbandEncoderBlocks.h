#pragma once

#include <torch/torch.h>

#include <vector>

namespace pexora
{
// Thins the frequency axis of (B, C, F, T) by `stride` with a 1x1
// convolution: output row j mixes the channels of input row j x stride.
class FrequencyStrideConv : public torch::nn::Module
{
public:
    FrequencyStrideConv(int64_t input_channels, int64_t output_channels, int64_t stride);

    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::Conv2d conv { nullptr };
};

// Residual block along time on rows of (N, T, C): norm -> conv -> GLU ->
// depthwise conv -> norm -> SiLU -> conv, added to its input. Odd kernel
// sizes keep T.
class TimeConvResidualBlock : public torch::nn::Module
{
public:
    TimeConvResidualBlock(int64_t input_channels, int64_t hidden_channels, const std::vector<int64_t>& kernel_sizes,
                          bool bias = true);

    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::Sequential layers { nullptr };
};
}
