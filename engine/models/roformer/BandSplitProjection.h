#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "models/common/LayerSequence.h"

namespace pexora
{
// Cuts every frame's features into bands, normalises and projects each band
// to one token: (..., sum of sizes) -> (..., bands, width).
class BandSplitProjection : public torch::nn::Module
{
public:
    BandSplitProjection(int64_t width, std::vector<int64_t> band_input_sizes);
    torch::Tensor forward(const torch::Tensor& x);

    std::vector<int64_t> band_input_sizes;
    torch::nn::ModuleList band_projections;

private:
    std::vector<std::shared_ptr<LayerSequence>> blocks;
};
}
