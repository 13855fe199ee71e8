/*
 * Builds and runs a chain of residual convolution layers that narrow the channels to a hidden
 * width and widen them again. Each layer must return exactly the shape it was given, since its
 * output is added to its input.
 */
#include "models/scnet/ResidualConvStack.h"

#include <cstdlib>
#include <stdexcept>

namespace pexora
{
torch::Tensor SelfGatedActivation::forward(const torch::Tensor& x)
{
    return x * torch::sigmoid(x);
}

int64_t residualHiddenWidth(int64_t channelCount, double reduction)
{
    // 30 channels at reduction 4 give 7.5, cut to 7.
    return static_cast<int64_t>(static_cast<double>(channelCount) / reduction);
}

ResidualConvStack::ResidualConvStack(int64_t channel_count, int64_t layer_count_, double reduction,
                                     int64_t kernel_length)
{
    // An even kernel of 4 would pad 2 on each side and lengthen T by one, so the residual sum
    // would no longer fit.
    if (kernel_length % 2 != 1)
        throw std::invalid_argument("ResidualConvStack: kernel_length must be odd (it is "
                                    + std::to_string(kernel_length) + ")");
    layer_count = std::abs(layer_count_);
    const auto hidden = residualHiddenWidth(channel_count, reduction);
    auto oneGroupNorm = [](int64_t channels) { return torch::nn::GroupNorm(1, channels); };
    residual_layers = register_module("residual_layers", torch::nn::ModuleList());
    for (int64_t i = 0; i < layer_count; ++i)
    {
        const auto padding = kernel_length / 2;
        // The first convolution makes 2 x hidden channels because GLU halves them; the last
        // returns to channel_count for the addition.
        residual_layers->push_back(torch::nn::Sequential(
            oneGroupNorm(channel_count),
            torch::nn::Conv1d(torch::nn::Conv1dOptions(channel_count, 2 * hidden, kernel_length).padding(padding)),
            torch::nn::GLU(torch::nn::GLUOptions(1)),
            torch::nn::Conv1d(torch::nn::Conv1dOptions(hidden, hidden, kernel_length).padding(padding).groups(hidden)),
            oneGroupNorm(hidden), std::make_shared<SelfGatedActivation>(),
            torch::nn::Conv1d(torch::nn::Conv1dOptions(hidden, channel_count, 1))));
    }
}

torch::Tensor ResidualConvStack::forward(torch::Tensor x)
{
    // Builds a new tensor each time, so the caller's tensor is not written to. With no layers, x
    // comes back as it is.
    for (const auto& layer : *residual_layers)
        x = x + layer->as<torch::nn::Sequential>()->forward(x);
    return x;
}
}
