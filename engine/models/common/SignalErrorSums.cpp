/*
 * Computes four sums per signal row (absolute error, squared error and both energies) in a single
 * pass, with a hand-written gradient. The public function checks the shapes and picks a path:
 * contiguous float signals on the CPU go through the row loops here, anything else through tensor
 * operations. When the estimates need gradients, an autograd node wraps the same loops and its
 * backward combines the column gradients sample by sample. Rows are independent, so both
 * directions split them over threads.
 */
#include "models/common/SignalErrorSums.h"

#include "models/common/SharedWork.h"

#include <stdexcept>

namespace pexora
{
namespace
{
// Lanes of independent partial sums the compiler keeps in vector registers,
// and the samples summed in float before they are added up in double.
constexpr int64_t lanes = 16;
// A multiple of the lanes, so only a row's last block can leave a remainder. Each lane adds at
// most 1024 / 16 = 64 values in float before they move to double, which keeps rounding small on
// long signals.
constexpr int64_t block = 1024;

// Expects rows packed one after another. Only the sums of rows first to last - 1 are written, so
// ranges can run at the same time.
void sumRows(const float* estimates, const float* references, int64_t first, int64_t last, int64_t samples, float* sums)
{
    for (int64_t row = first; row < last; ++row)
    {
        const auto* e = estimates + row * samples;
        const auto* r = references + row * samples;
        double total[signalErrorSumCount] = {};
        for (int64_t b0 = 0; b0 < samples; b0 += block)
        {
            const auto b1 = std::min(samples, b0 + block);
            float absolute[lanes] = {}, squared[lanes] = {}, estimate[lanes] = {}, reference[lanes] = {};
            int64_t i = b0;
            for (; i + lanes <= b1; i += lanes)
                for (int64_t j = 0; j < lanes; ++j)
                {
                    const float x = e[i + j], y = r[i + j], d = x - y;
                    absolute[j] += std::fabs(d);
                    squared[j] += d * d;
                    estimate[j] += x * x;
                    reference[j] += y * y;
                }
            // Fewer than 16 samples are left here, so the lane index stays in bounds: of a last
            // block of 1000 samples, 62 groups take 992 and the other 8 go to lanes 0 to 7.
            for (int64_t j = 0; i < b1; ++i, ++j)
            {
                const float x = e[i], y = r[i], d = x - y;
                absolute[j] += std::fabs(d);
                squared[j] += d * d;
                estimate[j] += x * x;
                reference[j] += y * y;
            }
            for (int64_t j = 0; j < lanes; ++j)
            {
                total[absoluteErrorSum] += absolute[j];
                total[squaredErrorSum] += squared[j];
                total[estimateEnergy] += estimate[j];
                total[referenceEnergy] += reference[j];
            }
        }
        for (int64_t k = 0; k < signalErrorSumCount; ++k)
            sums[row * signalErrorSumCount + k] = static_cast<float>(total[k]);
    }
}

torch::Tensor summed(const torch::Tensor& estimates, const torch::Tensor& references)
{
    const auto samples = estimates.size(-1);
    // Without samples the row count is taken as 0 rather than divided by zero, and the result is 0
    // x 4.
    const auto rows = samples > 0 ? estimates.numel() / samples : 0;
    auto sums = torch::zeros({ rows, signalErrorSumCount }, estimates.options().requires_grad(false));
    if (samples == 0 || rows == 0)
        return sums;
    const auto* e = estimates.data_ptr<float>();
    const auto* r = references.data_ptr<float>();
    auto* out = sums.data_ptr<float>();
    forRangesOfSharedWork(0, rows, [&](int64_t first, int64_t last) { sumRows(e, r, first, last, samples, out); });
    return sums;
}

// Forward keeps both signals, because the gradient depends on each sample's difference and on the
// estimate itself. Both must be contiguous, as backward walks them by raw pointer; signalErrorSums
// sees to that before it applies the node.
class SignalErrorSumsFunction : public torch::autograd::Function<SignalErrorSumsFunction>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& estimates,
                                 const torch::Tensor& references)
    {
        context->save_for_backward({ estimates, references });
        return summed(estimates, references);
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list gradients)
    {
        torch::NoGradGuard noGradient;
        const auto saved = context->get_saved_variables();
        const auto& estimates = saved[0];
        const auto& references = saved[1];
        const auto samples = estimates.size(-1);
        const auto rows = estimates.numel() / samples;
        // One row of four column gradients per signal row, packed for the pointer below.
        const auto sumGradients = gradients[0].to(torch::kFloat32).contiguous();
        // Allocated without values: the loop writes each sample once.
        auto gradient = torch::empty(estimates.sizes(), estimates.options());
        const auto* e = estimates.data_ptr<float>();
        const auto* r = references.data_ptr<float>();
        const auto* g = sumGradients.data_ptr<float>();
        auto* out = gradient.data_ptr<float>();
        forRangesOfSharedWork(0, rows, [&](int64_t first, int64_t last) {
            for (int64_t row = first; row < last; ++row)
            {
                const auto* rowGradients = g + row * signalErrorSumCount;
                // The squares bring the factor 2. The reference energy's column is not read, since
                // it does not depend on the estimates. With column gradients 1, 0.5 and 0.25, x =
                // 3 and y = 1, the sample gets 1 * 1 + 1 * 2 + 0.5 * 3 = 4.5.
                const float absolute = rowGradients[absoluteErrorSum];
                const float squared = 2.0F * rowGradients[squaredErrorSum];
                const float estimate = 2.0F * rowGradients[estimateEnergy];
                const auto* x = e + row * samples;
                const auto* y = r + row * samples;
                auto* to = out + row * samples;
                for (int64_t i = 0; i < samples; ++i)
                {
                    const float d = x[i] - y[i];
                    // The modulus's gradient is the sign (none where the difference is zero).
                    const float sign = static_cast<float>(d > 0.0F) - static_cast<float>(d < 0.0F);
                    to[i] = absolute * sign + squared * d + estimate * x[i];
                }
            }
        });
        // One entry for each tensor given to forward; the undefined one means no gradient for the
        // references.
        return { gradient, torch::Tensor() };
    }
};

// The same sums through the tensor library (other types and devices).
torch::Tensor librarySums(const torch::Tensor& estimates, const torch::Tensor& references)
{
    const auto difference = estimates - references;
    // The stacking order must follow the SignalErrorSum columns. Signals of 2 x 3 x samples stack
    // to 2 x 3 x 4 and are flattened to 6 x 4.
    return torch::stack({ difference.abs().sum(-1), difference.pow(2).sum(-1), estimates.pow(2).sum(-1),
                          references.detach().pow(2).sum(-1) },
                        -1)
        .reshape({ -1, signalErrorSumCount });
}
}

torch::Tensor signalErrorSums(const torch::Tensor& estimates, const torch::Tensor& references)
{
    // The row loops step through both signals with one set of sizes, so a smaller reference would
    // be read past its end.
    if (estimates.sizes() != references.sizes())
        throw std::invalid_argument("signalErrorSums: estimates and references differ in shape");
    if (estimates.dim() == 0)
        throw std::invalid_argument("signalErrorSums: the signals need a dimension of samples");
    // The loops read plain float memory, so each signal must be float32 and on the CPU.
    if (!estimates.device().is_cpu() || estimates.scalar_type() != torch::kFloat32
        || references.scalar_type() != torch::kFloat32 || !references.device().is_cpu())
        return librarySums(estimates, references);
    // Copies only when the layout needs it. The copy of the estimates happens outside the node, so
    // autograd leads the gradient back to the caller's layout.
    const auto e = estimates.contiguous();
    const auto r = references.detach().contiguous();
    if (estimates.requires_grad() && at::GradMode::is_enabled())
        return SignalErrorSumsFunction::apply(e, r);
    torch::NoGradGuard noGradient;
    return summed(e, r);
}
}
