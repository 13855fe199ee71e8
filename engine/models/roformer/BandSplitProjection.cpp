#include "models/roformer/BandSplitProjection.h"

#include "models/common/CallerModeParallel.h"
#include "models/common/MixedPrecision.h"

#include "models/roformer/ScaledL2Norm.h"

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
