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
    // With gradients to record: per run of equally wide bands one batched
    // product (the norms' gains taken into the weights), so the backward pass
    // too makes one product per run instead of one per band. Over bands
    // [begin, stop) when x holds only their features.
    torch::Tensor stackedForward(const torch::Tensor& x, int64_t begin = 0, int64_t stop = -1);

    std::vector<std::shared_ptr<LayerSequence>> blocks;
    int64_t tokenWidth;
};
}
