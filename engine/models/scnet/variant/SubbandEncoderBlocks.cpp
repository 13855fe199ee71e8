/*
 * Provides the two convolution steps of an encoder band: one thins frequency and changes the
 * channel count, the other refines each remaining row along time without changing its shape.
 * SubbandEncoderBranch runs them in that order.
 */
#include "models/scnet/variant/SubbandEncoderBlocks.h"

#include <stdexcept>

namespace pexora
{
FrequencyStrideConv::FrequencyStrideConv(int64_t input_channels, int64_t output_channels, int64_t stride)
{
    // Kernel 1 without padding keeps rows 0, 4 and 8 of 10 at stride 4, the count
    // get_conv_output_shape predicts.
    conv = register_module(
        "conv", torch::nn::Conv2d(torch::nn::Conv2dOptions(input_channels, output_channels, 1).stride({ stride, 1 })));
}

torch::Tensor FrequencyStrideConv::forward(const torch::Tensor& x)
{
    return conv->forward(x);
}

TimeConvResidualBlock::TimeConvResidualBlock(int64_t input_channels, int64_t hidden_channels,
                                             const std::vector<int64_t>& kernel_sizes, bool bias)
{
    if (kernel_sizes.size() != 3)
        throw std::invalid_argument("TimeConvResidualBlock: kernel_sizes needs three entries");
    // Kernel 3 pads 1 and keeps T; kernel 4 would also pad 1 and lose a frame, so the residual sum
    // would not line up.
    auto conv = [bias](int64_t in, int64_t out, int64_t kernel, int64_t groups) {
        return torch::nn::Conv1d(
            torch::nn::Conv1dOptions(in, out, kernel).stride(1).padding((kernel - 1) / 2).groups(groups).bias(bias));
    };
    // The first convolution makes twice the hidden width because the GLU halves it; the last
    // returns to input_channels so the result can be added to the input.
    layers = register_module(
        "layers", torch::nn::Sequential(torch::nn::GroupNorm(1, input_channels),
                                        conv(input_channels, 2 * hidden_channels, kernel_sizes[0], 1),
                                        torch::nn::GLU(torch::nn::GLUOptions(1)),
                                        conv(hidden_channels, hidden_channels, kernel_sizes[1], hidden_channels),
                                        torch::nn::GroupNorm(1, hidden_channels), torch::nn::SiLU(),
                                        conv(hidden_channels, input_channels, kernel_sizes[2], 1)));
}

torch::Tensor TimeConvResidualBlock::forward(const torch::Tensor& input)
{
    // Conv1d runs over the last axis, so time and channels are swapped here and swapped back on
    // return.
    const auto x = input.transpose(1, 2);
    return (x + layers->forward(x)).transpose(1, 2);
}
}
