#pragma once

#include <torch/torch.h>

namespace pexora
{
// x times the logistic sigmoid of x; no weights.
class SelfGatedActivation : public torch::nn::Module
{
public:
    torch::Tensor forward(const torch::Tensor& x);
};

// Residual convolution layers along time, each norm -> conv -> GLU ->
// depthwise conv -> norm -> self-gated activation -> pointwise conv, added to
// its input. Works on (N, channel_count, T) and keeps that shape.
class ResidualConvStack : public torch::nn::Module
{
public:
    // A negative layer count builds as many layers as its absolute value; the
    // kernel length must be odd so that every convolution keeps T.
    ResidualConvStack(int64_t channel_count, int64_t layer_count, double reduction = 4.0, int64_t kernel_length = 3);

    torch::Tensor forward(torch::Tensor x);

    int64_t layer_count;
    torch::nn::ModuleList residual_layers;
};

// The inner width of a stack's layers: channel_count / reduction, truncated.
int64_t residualHiddenWidth(int64_t channelCount, double reduction);
}
