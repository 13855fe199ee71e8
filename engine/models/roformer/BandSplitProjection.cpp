#include "models/roformer/BandSplitProjection.h"

#include "models/common/CallerModeParallel.h"
#include "models/common/MixedPrecision.h"

#include "models/roformer/ScaledL2Norm.h"

#include <algorithm>

namespace pexora
{
BandSplitProjection::BandSplitProjection(int64_t width, std::vector<int64_t> sizes) : band_input_sizes(std::move(sizes))
{
    band_projections = register_module("band_projections", torch::nn::ModuleList());
    for (auto size : band_input_sizes)
    {
        auto block = std::make_shared<LayerSequence>();
        block->append(std::make_shared<ScaledL2Norm>(size));
        block->appendHolder(torch::nn::Linear(size, width));
        band_projections->push_back(block);
        blocks.push_back(block);
    }
}

torch::Tensor BandSplitProjection::forward(const torch::Tensor& x)
{
    if (at::GradMode::is_enabled())
        return stackedForward(x);
    auto slices = x.split_with_sizes(band_input_sizes, -1);
    const auto count = std::min(slices.size(), blocks.size());
    std::vector<torch::Tensor> tokens(count);
    // Without gradients every compute thread takes every n-th band whole
    // (the widths grow with the band index), each product on one thread,
    // instead of every small product starting all threads.
    const auto lanes = at::GradMode::is_enabled() ? int64_t { 1 } : std::min<int64_t>(at::get_num_threads(), count);
    parallelForInCallerModes(0, lanes, 1, [&](int64_t first, int64_t last) {
        for (auto lane = first; lane < last; ++lane)
            for (auto k = static_cast<size_t>(lane); k < count; k += static_cast<size_t>(lanes))
                tokens[k] = blocks[k]->forward(slices[k]);
    });
    // The token stream between the products stays float32.
    return float32IfReduced(torch::stack(tokens, -2));
}
}

namespace pexora
{
torch::Tensor BandSplitProjection::stackedForward(const torch::Tensor& x)
{
    const auto bands = static_cast<int64_t>(std::min(band_input_sizes.size(), blocks.size()));
    auto leading = x.sizes().vec();
    leading.pop_back();
    const auto flat = x.reshape({ -1, x.size(-1) });
    const auto rows = flat.size(0);
    std::vector<torch::Tensor> parts;
    int64_t first = 0, offset = 0, width = 0;
    while (first < bands)
    {
        const auto size = band_input_sizes[static_cast<size_t>(first)];
        auto end = first;
        while (end < bands && band_input_sizes[static_cast<size_t>(end)] == size)
            ++end;
        const auto count = end - first;
        std::vector<torch::Tensor> gains, weights, biases;
        for (auto k = first; k < end; ++k)
        {
            const auto layers = blocks[static_cast<size_t>(k)]->children();
            const auto& norm = dynamic_cast<const ScaledL2Norm&>(*layers.at(0));
            const auto& linear = dynamic_cast<const torch::nn::LinearImpl&>(*layers.at(1));
            gains.push_back(norm.outputGain());
            weights.push_back(linear.weight);
            biases.push_back(linear.bias.defined() ? linear.bias
                                                   : torch::zeros({ linear.weight.size(0) }, x.options()));
        }
        width = weights.front().size(0);
        // The norms' gains go into the weights: (count, width, size) times (count, 1, size).
        const auto weight = torch::stack(weights) * torch::stack(gains).unsqueeze(1);
        const auto unit = unitRows(flat.narrow(1, offset, count * size).view({ rows, count, size }));
        parts.push_back(torch::baddbmm(torch::stack(biases).unsqueeze(1), unit.transpose(0, 1), weight.transpose(1, 2))
                            .transpose(0, 1));
        offset += count * size;
        first = end;
    }
    TORCH_CHECK(offset == x.size(-1), "BandSplitProjection: ", x.size(-1), " features for bands of ", offset);
    leading.push_back(bands);
    leading.push_back(width);
    return torch::cat(parts, 1).view(leading);
}
}
