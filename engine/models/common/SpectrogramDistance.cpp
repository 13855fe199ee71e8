#include "models/common/SpectrogramDistance.h"

#include <ATen/ops/_fft_c2r.h>
#include <ATen/ops/reflection_pad1d_backward.h>

namespace pexora
{
namespace
{
bool ownBackwardApplies(const torch::Tensor& signal, const torch::Tensor& reference, const SpectrogramOptions& o,
                        const torch::Tensor& window)
{
    const auto n = o.fftSize;
    return o.center && o.padMode == "reflect" && !o.normalized && o.hopSize > 0 && n % 2 == 0 && n % o.hopSize == 0
           && window.dim() == 1 && window.size(0) <= n && signal.dim() == 2 && signal.size(1) > n / 2
           && signal.device().is_cpu() && signal.scalar_type() == torch::kFloat32 && reference.dim() == 3
           && reference.is_complex() && reference.size(0) == signal.size(0) && reference.size(1) == n / 2 + 1;
}

class SpectrogramDistanceFunction : public torch::autograd::Function<SpectrogramDistanceFunction>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& signal,
                                 const torch::Tensor& reference, const SpectrogramOptions& options,
                                 const torch::Tensor& window)
    {
        const auto difference = forwardSpectrogram(signal, options, window) - reference;
        const auto value = difference.abs().mean();
        // The modulus's gradient: the difference's direction.
        context->save_for_backward({ difference.sgn(), window });
        context->saved_data["samples"] = signal.size(1);
        context->saved_data["fft"] = options.fftSize;
        context->saved_data["hop"] = options.hopSize;
        return value;
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list gradients)
    {
        const auto saved = context->get_saved_variables();
        const auto& direction = saved[0];
        const auto& window = saved[1];
        const auto samples = context->saved_data["samples"].toInt();
        const auto n = context->saved_data["fft"].toInt();
        const auto hop = context->saved_data["hop"].toInt();
        const auto rows = direction.size(0), frames = direction.size(2);
        // The spectrum's gradient, frames first: (rows x frames x bins).
        auto bins = (direction * (gradients[0] / static_cast<double>(direction.numel()))).transpose(1, 2).contiguous();
        // A one-sided transform's gradient is the real part of the full inverse
        // transform of the bins with the missing half zero; the inverse real
        // transform, which counts every bin between the ends twice, gives it
        // from the bins with those halved.
        bins.narrow(2, 1, n / 2 - 1).mul_(0.5);
        auto perFrame = at::_fft_c2r(bins, { 2 }, /*normalization none*/ 0, n);
        auto w = window.to(perFrame.dtype());
        if (w.size(0) < n)
        {
            const auto left = (n - w.size(0)) / 2;
            w = torch::constant_pad_nd(w, { left, n - w.size(0) - left });
        }
        perFrame.mul_(w);
        // Overlap-add of the frames into the padded signal's gradient.
        const auto slabs = n / hop;
        const auto padded = samples + n;
        auto sum =
            torch::zeros({ rows, std::max(frames + slabs - 1, (padded + hop - 1) / hop), hop }, perFrame.options());
        const auto slabbed = perFrame.view({ rows, frames, slabs, hop });
        for (int64_t j = 0; j < slabs; ++j)
            sum.narrow(1, j, frames).add_(slabbed.select(2, j));
        const auto paddedGradient = sum.view({ rows, -1 }).narrow(1, 0, padded);
        auto signalGradient = at::reflection_pad1d_backward(
            paddedGradient.unsqueeze(0), torch::empty({ 1, rows, samples }, perFrame.options()), { n / 2, n / 2 });
        return { signalGradient.squeeze(0), torch::Tensor(), torch::Tensor(), torch::Tensor() };
    }
};
}

torch::Tensor spectrogramDistance(const torch::Tensor& signal, const torch::Tensor& reference,
                                  const SpectrogramOptions& options, const torch::Tensor& window)
{
    if (signal.requires_grad() && at::GradMode::is_enabled() && ownBackwardApplies(signal, reference, options, window))
        return SpectrogramDistanceFunction::apply(signal, reference, options, window);
    return (forwardSpectrogram(signal, options, window) - reference).abs().mean();
}
}
