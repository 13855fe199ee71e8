#include "models/common/RotaryEmbedding.h"

namespace pexora
{
RotaryEmbedding::RotaryEmbedding(int64_t headWidth_, double theta) : headWidth(headWidth_)
{
    TORCH_CHECK(headWidth > 0 && headWidth % 2 == 0, "rotary embedding needs an even head width, got ", headWidth);
    auto exponents = torch::arange(0, headWidth, 2, torch::kFloat64) / static_cast<double>(headWidth);
    inverseFrequencies = torch::pow(theta, -exponents);
}

torch::Tensor RotaryEmbedding::phasors(int64_t tokens, torch::ScalarType type, const torch::Device& device) const
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    const auto key = std::make_tuple(tokens, static_cast<int>(type), device.str());
    auto found = phasorCache.find(key);
    if (found != phasorCache.end())
        return found->second;
    // An ordinary tensor even when first asked for under inference mode, so
    // that training may still record products with it.
    c10::InferenceMode ordinary(false);
    torch::NoGradGuard noGrad;
    auto positions = torch::arange(tokens, torch::kFloat64);
    // The angles are rounded to the input's type before cos and sin are taken.
    auto angles = torch::outer(positions, inverseFrequencies).to(device, type); // tokens x width/2
    auto result = torch::complex(angles.cos(), angles.sin());
    phasorCache.emplace(key, result);
    return result;
}

torch::Tensor RotaryEmbedding::rotate(const torch::Tensor& x) const
{
    const auto tokens = x.size(-2);
    const auto type = x.scalar_type();
    if (type == torch::kFloat32 || type == torch::kFloat64)
    {
        // Pairs (a, b) -> (a cos - b sin, b cos + a sin): one complex product.
        auto pairs = torch::view_as_complex(x.contiguous().unflatten(-1, { headWidth / 2, 2 }));
        return torch::view_as_real(pairs * phasors(tokens, type, x.device())).flatten(-2);
    }
    auto positions = torch::arange(tokens, torch::kFloat64);
    auto angles = torch::outer(positions, inverseFrequencies);
    angles = angles.repeat_interleave(2, -1).to(x.device(), x.scalar_type()); // tokens x width
    auto cosines = angles.cos();
    auto sines = angles.sin();

    // Pairs (a, b) -> (-b, a).
    auto pairs = x.unflatten(-1, { headWidth / 2, 2 });
    auto rotatedHalf = torch::stack({ -pairs.select(-1, 1), pairs.select(-1, 0) }, -1).flatten(-2);
    return x * cosines + rotatedHalf * sines;
}
}
