#pragma once

#include <torch/torch.h>

namespace pexora
{
// A learned vector per frequency row, scaled on the way out so that it learns
// at a useful rate: forward(rows) = embedding(rows) x scale. With `smooth` the
// initial vectors are running sums of random steps (neighbouring rows start
// alike). Members: embedding.
class FrequencyEmbedding : public torch::nn::Module
{
public:
    FrequencyEmbedding(int64_t bins, int64_t width, bool smooth, double scale);
    // (rows) integer indices -> (rows, width).
    torch::Tensor forward(const torch::Tensor& rows);

    torch::nn::Embedding embedding { nullptr };
    double scale;
};

// Scales every convolution's weight and bias of `module` by
// 1 / sqrt(std(weight) / reference), pulling their initial spreads toward
// `reference`.
void rescaleWeights(torch::nn::Module& module, double reference);
}
