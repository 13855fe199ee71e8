/*
 * Measures, in decibels, how closely an estimate follows its reference, with one value per signal
 * along the last axis. The public functions share a path: ratioRows checks and flattens the input
 * to rows of doubles, a formula reduces each row to a number, and ratioShaped restores the leading
 * axes.
 */
#include "training/metrics/SignalRatios.h"

#include "service/SeparationQuality.h"

namespace pexora
{
namespace
{
// Bounds the result for a perfect estimate: signal energy 4 over zero noise gives about 86 dB
// instead of infinity.
constexpr double ratio_eps = 1e-8;

// Rows of the last axis; a silent reference row cannot be measured.
std::pair<torch::Tensor, torch::Tensor> ratioRows(const torch::Tensor& estimate, const torch::Tensor& target,
                                                  const char* ratio)
{
    // Needed before the reshape, which would accept an 8 x 2 estimate for a 2 x 8 target and mix
    // up its rows.
    if (!estimate.sizes().equals(target.sizes()))
        throw std::invalid_argument(std::string(ratio) + ": estimate and target shapes differ");
    const auto samples = target.size(-1);
    auto t = target.reshape({ -1, samples }).to(torch::kDouble);
    auto e = estimate.reshape({ -1, samples }).to(torch::kDouble);
    if ((t == 0).all(1).any().item<bool>())
        throw WindowError(std::string(ratio) + ": silent reference");
    return { e, t };
}

torch::Tensor ratioShaped(const torch::Tensor& values, const torch::Tensor& like)
{
    auto leading = like.sizes().vec();
    leading.pop_back();
    // Shape 2 x 3 x 16000 returns as 2 x 3. An integer target gets float results, as its own type
    // would cut off the decimals.
    return values.reshape(leading).to(at::isFloatingType(like.scalar_type()) ? like.scalar_type() : torch::kFloat);
}

torch::Tensor ratioDecibels(const torch::Tensor& signal, const torch::Tensor& noise)
{
    return 10.0 * torch::log10((signal.pow(2).sum(1) + ratio_eps) / (noise.pow(2).sum(1) + ratio_eps));
}

torch::Tensor projectedRatio(const torch::Tensor& e, const torch::Tensor& t, bool zero_mean)
{
    const auto target = zero_mean ? t - t.mean(1, true) : t;
    const auto estimate = zero_mean ? e - e.mean(1, true) : e;
    // Least-squares gain of the target within the estimate. For e = [2, 0] and t = [1, 1] without
    // centring it is 2 / 2 = 1, leaving noise [1, -1] and 0 dB. Doubling e doubles both parts, so
    // the ratio stays the same apart from ratio_eps.
    const auto alpha = ((estimate * target).sum(1, true) + ratio_eps) / (target.pow(2).sum(1, true) + ratio_eps);
    const auto scaled = alpha * target;
    return ratioDecibels(scaled, estimate - scaled);
}
}

torch::Tensor signal_noise_ratio(const torch::Tensor& estimate, const torch::Tensor& target)
{
    const auto [e, t] = ratioRows(estimate, target, "signal_noise_ratio");
    return ratioShaped(ratioDecibels(t, e - t), target);
}

torch::Tensor scale_invariant_signal_noise_ratio(const torch::Tensor& estimate, const torch::Tensor& target)
{
    const auto [e, t] = ratioRows(estimate, target, "scale_invariant_signal_noise_ratio");
    return ratioShaped(projectedRatio(e, t, true), target);
}

torch::Tensor scale_invariant_signal_distortion_ratio(const torch::Tensor& estimate, const torch::Tensor& target)
{
    const auto [e, t] = ratioRows(estimate, target, "scale_invariant_signal_distortion_ratio");
    return ratioShaped(projectedRatio(e, t, false), target);
}

torch::Tensor signal_distortion_ratio(const torch::Tensor& estimate, const torch::Tensor& target)
{
    const auto [e, t] = ratioRows(estimate, target, "signal_distortion_ratio");
    // The reference goes first here, the reverse of this function's own parameters.
    return ratioShaped(sdr(t, e), target);
}
}
