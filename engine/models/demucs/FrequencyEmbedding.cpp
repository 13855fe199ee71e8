/*
 * Provides an embedding table that is stored divided by a scale and multiplied back on lookup, and
 * a pass that moves convolution weights toward a reference spread. Both change parameters in place
 * with gradients off, so autograd does not record the initial adjustments.
 */
#include "models/demucs/FrequencyEmbedding.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace pexora
{
FrequencyEmbedding::FrequencyEmbedding(int64_t bins, int64_t width, bool smooth, double scale_) : scale(scale_)
{
    if (bins < 0 || width < 1)
        throw std::invalid_argument("Demucs frequency embedding: needs at least one channel and no negative row "
                                    "count, got "
                                    + std::to_string(bins) + " rows of " + std::to_string(width));
    if (scale == 0.0)
        throw std::invalid_argument("Demucs frequency embedding: the scale must not be 0");
    embedding = register_module("embedding", torch::nn::Embedding(bins, width));
    torch::NoGradGuard noGrad;
    auto& w = embedding->weight;
    if (smooth)
    {
        auto steps = w.cumsum(0);
        // A sum of k independent steps spreads sqrt(k) times as wide as one step, so row k - 1 is
        // divided by sqrt(k). The fourth row, for example, is four steps over 2, and all rows keep
        // the same expected spread.
        steps = steps / torch::arange(1, bins + 1, w.options()).sqrt().unsqueeze(1);
        w.copy_(steps);
    }
    // Cancels the multiplication in forward, so the scale leaves the initial outputs unchanged.
    w.div_(scale);
}

torch::Tensor FrequencyEmbedding::forward(const torch::Tensor& rows)
{
    return embedding(rows) * scale;
}

void rescaleWeights(torch::nn::Module& module, double reference)
{
    if (!(reference > 0.0))
        throw std::invalid_argument("Demucs weight rescaling: the reference must be positive");
    torch::NoGradGuard noGrad;
    // Not modules(include_self): a network still under construction is not
    // yet owned by a shared pointer.
    std::vector<torch::nn::Module*> all { &module };
    for (const auto& m : module.modules(/*include_self=*/false))
        all.push_back(m.get());
    for (auto* m : all)
    {
        const bool conv = m->as<torch::nn::Conv1d>() || m->as<torch::nn::Conv2d>()
                          || m->as<torch::nn::ConvTranspose1d>() || m->as<torch::nn::ConvTranspose2d>();
        if (!conv)
            continue;
        const auto parameters = m->named_parameters(false);
        auto weight = parameters["weight"];
        // The new spread is the geometric mean of the old one and the reference: 0.4 with
        // reference 0.1 gives factor 2 and spread 0.2.
        const auto factor = std::sqrt(weight.std().item<double>() / reference);
        // Also skips NaN, which std() returns for a single-element weight; a constant weight gives
        // 0 and would cause a division by zero.
        if (!(factor > 0.0))
            continue;
        weight.div_(factor);
        if (const auto* bias = parameters.find("bias"); bias && bias->defined())
            bias->div_(factor);
    }
}
}
