#include "models/demucs/MultichannelWiener.h"

#include <stdexcept>

namespace pexora
{
namespace
{
constexpr double powerFloor = 1e-10;

// Re-estimates the power (frames, bins, sources) and spatial covariance
// (bins, sources, C, C) of the estimates y (frames, bins, C, sources).
std::pair<torch::Tensor, torch::Tensor> sourceModel(const torch::Tensor& y)
{
    const auto power = y.abs().square().mean(2);
    const auto ys = y.permute({ 1, 3, 0, 2 }); // bins, sources, frames, C
    auto covariance = torch::einsum("fstc,fstd->fscd", { ys, ys.conj_physical() });
    const auto weight = power.sum(0).clamp_min(powerFloor); // bins, sources
    covariance = covariance / weight.unsqueeze(-1).unsqueeze(-1);
    return { power, covariance };
}

// Filters the mixture x (frames, bins, C) with the model: y_j = v_j R_j Cxx^-1 x.
torch::Tensor filter(const torch::Tensor& x, const torch::Tensor& power, const torch::Tensor& covariance)
{
    const auto channels = x.size(2);
    const auto p = power.to(covariance.dtype());
    // Per-source covariances (frames, bins, sources, C, C).
    const auto sourceCov = p.unsqueeze(-1).unsqueeze(-1) * covariance.unsqueeze(0);
    auto mixCov = sourceCov.sum(2);
    mixCov = mixCov + powerFloor * torch::eye(channels, mixCov.options());
    const auto mixInverse = torch::linalg::inv(mixCov); // frames, bins, C, C
    const auto gains = torch::matmul(sourceCov, mixInverse.unsqueeze(2));
    return torch::matmul(gains, x.unsqueeze(2).unsqueeze(-1)).squeeze(-1).permute({ 0, 1, 3, 2 });
}
}

torch::Tensor multichannelWiener(const torch::Tensor& magnitudes, const torch::Tensor& mixture, int64_t iterations,
                                 bool residual)
{
    if (magnitudes.dim() != 4 || mixture.dim() != 4 || mixture.size(-1) != 2)
        throw std::invalid_argument("Wiener filter: expects (frames, bins, channels, sources) magnitudes and "
                                    "(frames, bins, channels, 2) mixture pairs");
    if (magnitudes.sizes().slice(0, 3) != mixture.sizes().slice(0, 3))
        throw std::invalid_argument("Wiener filter: magnitudes and mixture differ in frames, bins or channels");
    if (iterations < 0)
        throw std::invalid_argument("Wiener filter: the iteration count must not be negative");

    // Computed in double precision: the covariance inverses are ill-conditioned in float.
    const auto x = torch::view_as_complex(mixture.to(torch::kDouble).contiguous());
    const auto v = magnitudes.to(torch::kDouble);
    const auto power = v.square();
    const auto share = power / (power.sum(-1, true) + powerFloor);
    auto y = share.to(x.dtype()) * x.unsqueeze(-1); // frames, bins, C, sources
    if (residual)
        y = torch::cat({ y, (x - y.sum(-1)).unsqueeze(-1) }, -1);
    for (int64_t i = 0; i < iterations; ++i)
    {
        const auto [p, cov] = sourceModel(y);
        y = filter(x, p, cov);
    }
    return torch::view_as_real(y.contiguous()).transpose(-1, -2).to(magnitudes.scalar_type());
}
}
