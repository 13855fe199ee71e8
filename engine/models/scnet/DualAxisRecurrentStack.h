#pragma once

#include <torch/torch.h>

#include <vector>

#include "models/common/RecurrentLayer.h"

namespace pexora
{
// Moves (B, C, F, T) into a Fourier domain along time, real parts in the first
// C channels and imaginary parts in the last C (T frames become T / 2 + 1
// points), or back from it. No weights.
class FourierDomainTransform : public torch::nn::Module
{
public:
    // `channels`: the channel count on the Fourier side.
    FourierDomainTransform(int64_t channels, bool inverse);

    torch::Tensor forward(const torch::Tensor& x);

    bool inverse;
    int64_t channels;
};

// Two residual recurrent passes over (B, C, A2, A3): along axis 2 for every
// axis-3 position, then along axis 3 for every axis-2 position, each
// group-normalised before a bidirectional LSTM and a linear projection.
class DualAxisRecurrentBlock : public torch::nn::Module
{
public:
    DualAxisRecurrentBlock(int64_t feature_width, int64_t expansion);

    torch::Tensor forward(const torch::Tensor& x);

    int64_t feature_width;
    int64_t hidden_width;
    torch::nn::ModuleList lstm_layers;
    torch::nn::ModuleList linear_layers;
    torch::nn::ModuleList norm_layers;

private:
    RecurrentLayer _init_lstm_layer(int64_t input_width, int64_t hidden_width);

    std::vector<RecurrentLayer> recurrent;
};

// The SCNet separation stack: layer_count layers, each a dual-axis recurrent
// block followed by a switch into (even layers) or out of (odd layers) the
// Fourier domain along time. An even count returns the input's shape.
class DualAxisRecurrentStack : public torch::nn::Module
{
public:
    DualAxisRecurrentStack(int64_t channels, int64_t expansion, int64_t layer_count);

    torch::Tensor forward(torch::Tensor x);

    int64_t layer_count;
    torch::nn::ModuleList blocks;
    torch::nn::ModuleList transforms;
};
}
