#include "models/roformer/BandSplitProjection.h"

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
    std::vector<torch::Tensor> tokens;
    const auto count = std::min(slices.size(), blocks.size());
    tokens.reserve(count);
    for (size_t k = 0; k < count; ++k)
        tokens.push_back(blocks[k]->forward(slices[k]));
    return torch::stack(tokens, -2);
}
}
