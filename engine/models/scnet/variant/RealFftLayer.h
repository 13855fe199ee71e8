#pragma once

#include <torch/torch.h>

#include <string>

namespace pexora
{
// Moves (B, F, T, C) into an interleaved spectrum along time,
// (B, F, T / 2 + 1, 2C) with channel 2c the real and 2c + 1 the imaginary
// part of channel c, or (inverse) back to exactly n frames. Runs in 32-bit
// floats and returns the input's element type. No weights.
class RealFftLayer : public torch::nn::Module
{
public:
    explicit RealFftLayer(bool inverse = false);

    torch::Tensor forward(const torch::Tensor& x, int64_t n);
    std::string extra_repr() const;
    void pretty_print(std::ostream& stream) const override;

    bool inverse;
};
}
