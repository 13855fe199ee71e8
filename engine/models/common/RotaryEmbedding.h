#pragma once

#include <torch/torch.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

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

    // cos + i sin of every (token, pair) angle, made once per token count,
    // type and device: a pair (a, b) rotates as the complex product (a + ib) x it.
    torch::Tensor phasors(int64_t tokens, torch::ScalarType type, const torch::Device& device) const;

private:
    int64_t headWidth;
    torch::Tensor inverseFrequencies; // headWidth / 2 values, double
    mutable std::mutex cacheMutex;
    mutable std::map<std::tuple<int64_t, int, std::string>, torch::Tensor> phasorCache;
};
}
