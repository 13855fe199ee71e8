#include "models/common/RotaryEmbedding.h"

namespace pexora
{
RotaryEmbedding::RotaryEmbedding(int64_t headWidth_, double theta) : headWidth(headWidth_)
{
    TORCH_CHECK(headWidth > 0 && headWidth % 2 == 0, "rotary embedding needs an even head width, got ", headWidth);
    auto exponents = torch::arange(0, headWidth, 2, torch::kFloat64) / static_cast<double>(headWidth);
    inverseFrequencies = torch::pow(theta, -exponents);
}

torch::Tensor RotaryEmbedding::rotate(const torch::Tensor& x) const
{
    const auto tokens = x.size(-2);
    auto positions = torch::arange(tokens, torch::kFloat64);
    auto angles = torch::outer(positions, inverseFrequencies); // tokens x width/2
    angles = angles.repeat_interleave(2, -1).to(x.device(), x.scalar_type()); // tokens x width
    auto cosines = angles.cos();
    auto sines = angles.sin();

    // Pairs (a, b) -> (-b, a).
    auto pairs = x.unflatten(-1, { headWidth / 2, 2 });
    auto rotatedHalf = torch::stack({ -pairs.select(-1, 1), pairs.select(-1, 0) }, -1).flatten(-2);
    return x * cosines + rotatedHalf * sines;
}
}
