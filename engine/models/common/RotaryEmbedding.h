#pragma once

#include <torch/torch.h>

namespace pexora
{
// Rotary position embedding: rotates interleaved feature pairs of each token
// by angles proportional to the token's position. Holds no learned values.
class RotaryEmbedding
{
public:
    explicit RotaryEmbedding(int64_t headWidth, double theta = 10000.0);

    // x: (..., tokens, headWidth) -> same shape, rotated along the token axis.
    torch::Tensor rotate(const torch::Tensor& x) const;

    int64_t width() const { return headWidth; }

private:
    int64_t headWidth;
    torch::Tensor inverseFrequencies; // headWidth / 2 values, double
};
}
