#include "models/roformer/ScaledL2Norm.h"

#include <cmath>

namespace pexora
{
namespace F = torch::nn::functional;

ScaledL2Norm::ScaledL2Norm(int64_t width) : scale(std::pow(static_cast<double>(width), 0.5))
{
    gain = register_parameter("gain", torch::ones({ width }));
}

torch::Tensor ScaledL2Norm::forward(const torch::Tensor& x)
{
    return F::normalize(x, F::NormalizeFuncOptions().p(2).dim(-1).eps(1e-12)) * scale * gain;
}

torch::Tensor l2norm(const torch::Tensor& x)
{
    return F::normalize(x, F::NormalizeFuncOptions().p(2).dim(-1));
}
}
