/*
 * Alternates recurrent passes over both axes of a feature map with switches into and out of the
 * Fourier domain along time. The stack runs block i and then transform i, so even blocks see the
 * time domain and odd blocks see the Fourier domain with twice the channels. Inside a block, each
 * pass folds the axis it does not follow into the batch, runs normalisation, LSTM and projection,
 * and adds the result to its input.
 */
#include "models/scnet/DualAxisRecurrentStack.h"

#include "models/scnet/FeatureMapAxes.h"

namespace pexora
{
namespace
{
// The transform runs along time, the feature map's last axis.
constexpr int64_t transformAxis = 3;
// Entry 0 of a block's lists serves the pass along axis 2, entry 1 along axis 3.
constexpr int64_t passesPerBlock = 2;
}

FourierDomainTransform::FourierDomainTransform(int64_t channels_, bool inverse_)
    : inverse(inverse_), channels(channels_)
{
}

torch::Tensor FourierDomainTransform::forward(const torch::Tensor& input)
{
    // The transform is computed in 32-bit float whatever the input's type, and the result stays in
    // that type.
    const auto x = input.to(torch::kFloat32);
    if (!inverse)
    {
        const auto z = torch::fft::rfft(x, c10::nullopt, transformAxis);
        return torch::cat({ torch::real(z), torch::imag(z) }, 1);
    }
    // channels counts both halves: with 8, channels 0 to 3 are the real parts and 4 to 7 the
    // imaginary parts.
    const auto h = channels / 2;
    const auto z = torch::complex(x.slice(1, 0, h), x.slice(1, h));
    // Without a given length, irfft returns 2 x (points - 1) frames. The round trip therefore
    // keeps an even frame count: 10 frames become 6 points and 10 frames again.
    return torch::fft::irfft(z, c10::nullopt, transformAxis);
}

DualAxisRecurrentBlock::DualAxisRecurrentBlock(int64_t feature_width_, int64_t expansion)
    : feature_width(feature_width_), hidden_width(feature_width_ * expansion)
{
    lstm_layers = register_module("lstm_layers", torch::nn::ModuleList());
    linear_layers = register_module("linear_layers", torch::nn::ModuleList());
    norm_layers = register_module("norm_layers", torch::nn::ModuleList());
    for (int64_t i = 0; i < passesPerBlock; ++i)
    {
        // recurrent keeps the object whose run() does the pass; lstm_layers registers the module
        // inside it, so that its weights count as this block's parameters.
        recurrent.push_back(_init_lstm_layer(feature_width, hidden_width));
        lstm_layers->push_back(recurrent.back().module);
    }
    // The LSTM is bidirectional and yields hidden_width features per direction, hence the factor
    // 2.
    for (int64_t i = 0; i < passesPerBlock; ++i)
        linear_layers->push_back(torch::nn::Linear(2 * hidden_width, feature_width));
    for (int64_t i = 0; i < passesPerBlock; ++i)
        norm_layers->push_back(torch::nn::GroupNorm(1, feature_width));
}

RecurrentLayer DualAxisRecurrentBlock::_init_lstm_layer(int64_t input_width, int64_t hidden)
{
    return makeRecurrentLayer("LSTM", input_width, hidden, /*bidirectional=*/true);
}

torch::Tensor DualAxisRecurrentBlock::forward(const torch::Tensor& x)
{
    requireFourAxes(x, "DualAxisRecurrentBlock", "(batch, channels, axis 2, axis 3)");
    const auto b = x.size(0), c = x.size(1), a2 = x.size(2), a3 = x.size(3);
    auto norm = [this](int64_t i, const torch::Tensor& t) {
        return norm_layers[i]->as<torch::nn::GroupNorm>()->forward(t);
    };
    auto linear = [this](int64_t i, const torch::Tensor& t) {
        return linear_layers[i]->as<torch::nn::Linear>()->forward(t);
    };

    // Along axis 2: one sequence per (batch, axis-3 position).
    auto y = norm(0, x).transpose(1, 3).contiguous().view({ b * a3, a2, c });
    y = linear(0, recurrent[0].run(y));
    // The fold is undone before the addition, and the residual is the raw x, not its normalised
    // form.
    auto along2 = y.view({ b, a3, a2, c }).transpose(1, 3) + x;

    // Along axis 3: one sequence per (batch, axis-2 position).
    y = norm(1, along2).transpose(1, 2).contiguous().view({ b * a2, c, a3 }).transpose(1, 2);
    // The projection acts on the last axis, so y stays (sequence, position, channel) until it is
    // folded back below.
    y = linear(1, recurrent[1].run(y));
    y = y.transpose(1, 2).contiguous().view({ b, a2, c, a3 }).transpose(1, 2);
    return y + along2;
}

DualAxisRecurrentStack::DualAxisRecurrentStack(int64_t channels, int64_t expansion, int64_t layer_count_)
    : layer_count(layer_count_)
{
    blocks = register_module("blocks", torch::nn::ModuleList());
    transforms = register_module("transforms", torch::nn::ModuleList());
    // Odd blocks follow a forward transform, which stacks real and imaginary parts: 32 channels
    // give widths 32, 64, 32, 64.
    for (int64_t i = 0; i < layer_count; ++i)
        blocks->push_back(std::make_shared<DualAxisRecurrentBlock>(i % 2 == 1 ? channels * 2 : channels, expansion));
    for (int64_t i = 0; i < layer_count; ++i)
        transforms->push_back(std::make_shared<FourierDomainTransform>(channels * 2, /*inverse=*/i % 2 == 1));
}

torch::Tensor DualAxisRecurrentStack::forward(torch::Tensor x)
{
    for (int64_t i = 0; i < layer_count; ++i)
    {
        x = blocks[i]->as<DualAxisRecurrentBlock>()->forward(x);
        x = transforms[i]->as<FourierDomainTransform>()->forward(x);
    }
    return x;
}
}
