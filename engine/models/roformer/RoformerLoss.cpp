/*
 * Compares separated audio with its reference, as a waveform and as spectra at several window
 * sizes. The target goes through the same check and trimming for both terms, so they cover the
 * same samples. The reference spectra are either made ahead by referenceSpectra or on the spot by
 * the overload without them, and both ways end in the last function here.
 */
#include "models/roformer/RoformerLoss.h"

#include "models/common/SignalErrorSums.h"
#include "models/common/SpectrogramDistance.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace pexora
{
namespace
{
torch::Tensor checkedTarget(const torch::Tensor& targetIn, int64_t frames, const RoformerLossSettings& s)
{
    auto target = targetIn;
    if (s.stem_count > 1 && (target.dim() != 4 || target.size(1) != s.stem_count))
        throw std::invalid_argument("target must be batch x stems x channels x samples with "
                                    + std::to_string(s.stem_count) + " stems");
    // A target of batch x samples gets a channel axis: { 4, 1000 } becomes { 4, 1, 1000 }. A
    // target longer than the output is cut at the end; a shorter one is not padded.
    if (target.dim() == 2)
        target = target.unsqueeze(-2);
    return target.narrow(-1, 0, std::min(target.size(-1), frames));
}

SpectrogramOptions lossTransform(int64_t window, const RoformerLossSettings& s)
{
    // The transform is never shorter than its window: with a loss_fft_size of 2048, a window of
    // 4096 is transformed at 4096 and one of 256 at 2048. References and output both take their
    // options from here, so their bins match.
    return { std::max(window, s.loss_fft_size), s.loss_hop_size, window, s.loss_normalize_transform };
}

std::vector<torch::Tensor> spectraOf(const torch::Tensor& targetIn, int64_t frames, const RoformerLossSettings& s)
{
    const auto target = checkedTarget(targetIn, frames, s);
    const auto rows = target.reshape({ -1, target.size(-1) });
    std::vector<torch::Tensor> spectra;
    for (auto w : s.loss_window_sizes)
        spectra.push_back(distanceReference(rows, lossTransform(w, s), s.loss_window_function(w, target.device())));
    return spectra;
}
}

std::vector<torch::Tensor> referenceSpectra(const torch::Tensor& target, int64_t frames, const RoformerLossSettings& s)
{
    torch::NoGradGuard noGradient;
    return spectraOf(target, frames, s);
}

RoformerLossParts roformerLoss(const torch::Tensor& output, const torch::Tensor& target, const RoformerLossSettings& s)
{
    return roformerLoss(output, target, spectraOf(target, output.size(-1), s), s);
}

RoformerLossParts roformerLoss(const torch::Tensor& output, const torch::Tensor& targetIn,
                               const std::vector<torch::Tensor>& targetSpectra, const RoformerLossSettings& s)
{
    const auto target = checkedTarget(targetIn, output.size(-1), s);
    // The loop below indexes the spectra by window, so a shorter list would be read past its end.
    if (targetSpectra.size() != s.loss_window_sizes.size())
        throw std::invalid_argument("the reference spectra are not one per loss window");
    // Mean absolute error.
    auto rowSums = signalErrorSums(output, target.sizes() == output.sizes() ? target : target.expand_as(output));
    // Row sums of 3 and 5 over two rows of four samples give 8 / 8 = 1.
    auto waveform = rowSums.select(1, absoluteErrorSum).sum() / static_cast<double>(output.numel());
    // A zero on the output's device and of its type, which stays the result when no loss windows
    // are set.
    auto resolution = torch::zeros({}, output.options());
    const auto outputRows = output.reshape({ -1, output.size(-1) });
    for (std::size_t i = 0; i < s.loss_window_sizes.size(); ++i)
    {
        const auto w = s.loss_window_sizes[i];
        resolution = resolution
                     + spectrogramDistance(outputRows, targetSpectra[i], lossTransform(w, s),
                                           s.loss_window_function(w, output.device()));
    }
    return { waveform + resolution * s.resolution_loss_weight, waveform, resolution, rowSums };
}
}
