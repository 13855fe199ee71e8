#include "models/roformer/RoformerLoss.h"

#include <algorithm>
#include <stdexcept>

namespace pexora
{
namespace
{
torch::Tensor regressionLoss(const torch::Tensor& a, const torch::Tensor& b)
{
    // Mean absolute error; for complex spectra the modulus of the difference.
    return (a - b).abs().mean();
}
}

RoformerLossParts roformerLoss(const torch::Tensor& output, const torch::Tensor& targetIn,
                               const RoformerLossSettings& s)
{
    auto target = targetIn;
    if (s.stem_count > 1 && (target.dim() != 4 || target.size(1) != s.stem_count))
        throw std::invalid_argument("target must be batch x stems x channels x samples with "
                                    + std::to_string(s.stem_count) + " stems");
    if (target.dim() == 2)
        target = target.unsqueeze(-2);
    target = target.narrow(-1, 0, std::min(target.size(-1), output.size(-1)));

    auto waveform = regressionLoss(output, target);
    auto resolution = torch::zeros({}, output.options());
    const auto outputRows = output.reshape({ -1, output.size(-1) });
    const auto targetRows = target.reshape({ -1, target.size(-1) });
    for (auto w : s.loss_window_sizes)
    {
        SpectrogramOptions options { std::max(w, s.loss_fft_size), s.loss_hop_size, w, s.loss_normalize_transform };
        auto window = s.loss_window_function(w, output.device());
        resolution = resolution
                     + regressionLoss(forwardSpectrogram(outputRows, options, window),
                                      forwardSpectrogram(targetRows, options, window));
    }
    return { waveform + resolution * s.resolution_loss_weight, waveform, resolution };
}
}
