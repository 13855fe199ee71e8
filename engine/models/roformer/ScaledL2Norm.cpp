/*
 * Normalises rows to unit length and rescales them, and offers linear layers that take the
 * rescaling into their weights. The gain multiplies input features, so scaling the matching weight
 * entries beforehand gives the same product. The folded variants take a weight prepared by
 * foldedNormGain, which has to be made again whenever the weight or the gain changes.
 */
#include "models/roformer/ScaledL2Norm.h"

#include <cmath>

#include <ATen/Parallel.h>

#include "models/common/MixedPrecision.h"
#include "models/roformer/UnitLengthRows.h"

namespace pexora
{
namespace F = torch::nn::functional;

// Restores a root mean square of 1: at width 4, (3, 3, 3, 3) has length 6, becomes 0.5 per entry
// and, times 2, 1.
ScaledL2Norm::ScaledL2Norm(int64_t width) : scale(std::pow(static_cast<double>(width), 0.5))
{
    gain = register_parameter("gain", torch::ones({ width }));
}

torch::Tensor ScaledL2Norm::forward(const torch::Tensor& x)
{
    return unitRows(float32IfReduced(x)) * outputGain();
}

torch::Tensor ScaledL2Norm::outputGain() const
{
    return gain * scale;
}

torch::Tensor l2norm(const torch::Tensor& x)
{
    return F::normalize(x, F::NormalizeFuncOptions().p(2).dim(-1));
}

torch::Tensor unitRows(const torch::Tensor& x)
{
    // Without the lower bound a zero row would give 0 times infinity, which is NaN.
    return x * x.norm(2, -1, true).clamp_min(1e-12).reciprocal();
}

torch::Tensor linearAfterNorm(const ScaledL2Norm& norm, const torch::Tensor& x, const torch::Tensor& weight,
                              const torch::Tensor& bias)
{
    // The weight is (out, in), so the gain broadcasts over its input axis.
    return F::linear(unitRows(float32IfReduced(x)), weight * norm.outputGain(), bias);
}

torch::Tensor foldedNormGain(const ScaledL2Norm& norm, const torch::Tensor& weight)
{
    // The weight is converted first, so the product is made in the gain's precision.
    return weight.to(norm.gain.scalar_type()) * norm.outputGain();
}

torch::Tensor linearAfterNormFolded(const torch::Tensor& x, const torch::Tensor& foldedWeight,
                                    const torch::Tensor& bias)
{
    return F::linear(unitRows(float32IfReduced(x)), foldedWeight, bias);
}

torch::Tensor productAfterNormFolded(const torch::Tensor& x, const torch::Tensor& weightByInput,
                                     const torch::Tensor& bias)
{
    torch::Tensor rows;
    // On one thread (a piece of a stack's tokens): each row's length and
    // scaling in one pass.
    if (!at::GradMode::is_enabled() && x.scalar_type() == torch::kFloat32 && x.device().is_cpu() && x.is_contiguous()
        && (at::in_parallel_region() || at::get_num_threads() == 1))
    {
        // Raw pointers bypass autograd, hence the test for gradient mode above. The lower bound of
        // 1 avoids a division by zero when the last axis is empty.
        rows = torch::empty({ x.numel() / std::max<int64_t>(1, x.size(-1)), x.size(-1) }, x.options());
        unitLengthRows(x.data_ptr<float>(), rows.data_ptr<float>(), rows.size(0), rows.size(1));
    }
    else
        rows = unitRows(float32IfReduced(x)).reshape({ -1, x.size(-1) });
    auto sizes = x.sizes().vec();
    // An x of { 2, 100, 384 } and a weight of (384, 512) multiply as 200 rows and come back as {
    // 2, 100, 512 }.
    sizes.back() = weightByInput.size(1);
    return (bias.defined() ? torch::addmm(bias, rows, weightByInput) : rows.mm(weightByInput)).view(sizes);
}
}
