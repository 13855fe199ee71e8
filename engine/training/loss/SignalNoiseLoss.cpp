/*
 * Scores an estimate against its target by comparing signal size with error size, one value per
 * item before any averaging. The first loss divides error by reference, optionally after rescaling
 * the target; the second divides signal by noise and negates the result. Both refuse the "sum"
 * reduction at construction, and their option readers supply different defaults.
 */
#include "training/loss/SignalNoiseLoss.h"

#include <set>
#include <sstream>
#include <stdexcept>

#include "models/common/ModelOptionReader.h"

namespace pexora
{
namespace
{
const char* const summing_refused = "the \"sum\" reduction is not supported: use \"mean\" or \"none\"";

std::string refuseSum(std::string reduction)
{
    if (reduction == "sum")
        throw std::invalid_argument(summing_refused);
    return reduction;
}

// The three sets together define a mode: "snr" uses the target as it is, "sisdr" projects and
// measures noise against the projection, and "sdsdr" projects but measures noise against the
// unscaled target.
const std::set<std::string> allowed_modes { "snr", "sisdr", "sdsdr" };
const std::set<std::string> projection_modes { "sisdr", "sdsdr" };
const std::set<std::string> unscaled_noise_modes { "sdsdr" };

std::string lossShapeText(const torch::Tensor& t)
{
    std::ostringstream text;
    text << t.sizes();
    return text.str();
}
}

SignalNoiseRatioLoss::SignalNoiseRatioLoss(double p_order_, bool scale_invariant_, bool zero_mean, bool use_log_,
                                           std::string reduction_, double eps_)
    : LossModule("SignalNoiseRatioLoss"), reduction(refuseSum(std::move(reduction_))), p_order(p_order_), eps(eps_),
      use_log(use_log_), scale_invariant(scale_invariant_)
{
    if (zero_mean)
        throw std::invalid_argument("SignalNoiseRatioLoss: zero_mean is not supported");
}

std::shared_ptr<SignalNoiseRatioLoss> SignalNoiseRatioLoss::from_options(const YAML::Node& kwargs)
{
    ModelOptionReader reader(kwargs, "SignalNoiseRatioLoss");
    double p_order = 1.0, eps = 1e-3;
    // `zero_mean` is a recognised option here, but the constructor throws if it is true.
    bool scale_invariant = false, zero_mean = false, use_log = true;
    std::string reduction = "mean";
    reader.read("p_order", p_order);
    reader.read("scale_invariant", scale_invariant);
    reader.read("zero_mean", zero_mean);
    reader.read("use_log", use_log);
    reader.read("reduction", reduction);
    reader.read("eps", eps);
    reader.finish();
    return std::make_shared<SignalNoiseRatioLoss>(p_order, scale_invariant, zero_mean, use_log, reduction, eps);
}

torch::Tensor SignalNoiseRatioLoss::forward(const torch::Tensor& estimate, const torch::Tensor& target)
{
    auto a = estimate;
    auto b = target;
    if (scale_invariant)
    {
        // Finds the factor that best fits the target to the estimate. For a = (2, 1) and b = (1,
        // 0), p is 2 and q is 1, so b becomes about (2, 0). This runs before the complex view is
        // split, because the conjugate products need complex values.
        auto p = (a * b.conj()).sum(-1, true);
        auto q = (b * b.conj()).sum(-1, true);
        // With more than two axes the sums also run over the remaining ones, so an item gets a
        // single scale shared by its channels. Kept axes let it broadcast.
        if (b.dim() > 2)
        {
            std::vector<int64_t> rest;
            for (int64_t axis = 1; axis < b.dim(); ++axis)
                rest.push_back(axis);
            p = p.sum(rest, true);
            q = q.sum(rest, true);
        }
        b = b * ((p + eps_floor) / (q + eps_floor));
    }
    if (a.is_complex())
    {
        a = torch::view_as_real(a);
        b = torch::view_as_real(b);
    }
    const auto batch = a.size(0);
    // Everything but the item axis is flattened, so the means below give one value per item.
    a = a.reshape({ batch, -1 });
    b = b.reshape({ batch, -1 });

    torch::Tensor error, reference;
    if (p_order == 1.0)
    {
        error = (a - b).abs().mean(1);
        reference = b.abs().mean(1);
    }
    else if (p_order == 2.0)
    {
        error = (a - b).pow(2).mean(1);
        reference = b.pow(2).mean(1);
    }
    else
        throw std::logic_error("SignalNoiseRatioLoss: p_order must be 1 or 2");

    // The log form is the logarithm of the same quotient, written as a difference. A silent target
    // leaves only `eps` in the denominator.
    const auto loss = use_log ? log_factor * (torch::log10(error + eps) - torch::log10(reference + eps))
                              : (error + eps) / (reference + eps);
    return reduction == "mean" ? loss.mean() : loss;
}

SignalNoiseModeLoss::SignalNoiseModeLoss(std::string mode_, double p_order_, bool zero_mean_, bool use_log_,
                                         std::string reduction_, double)
    : LossModule("SignalNoiseModeLoss"), reduction(refuseSum(std::move(reduction_))), mode(std::move(mode_)),
      zero_mean(zero_mean_), use_log(use_log_), eps(eps_floor), p_order(p_order_)
{
    if (!allowed_modes.count(mode))
        throw std::invalid_argument("SignalNoiseModeLoss: mode must be \"snr\", \"sisdr\" or \"sdsdr\", not \"" + mode
                                    + "\"");
}

std::shared_ptr<SignalNoiseModeLoss> SignalNoiseModeLoss::from_options(const YAML::Node& kwargs)
{
    ModelOptionReader reader(kwargs, "SignalNoiseModeLoss");
    std::string mode = "sisdr", reduction = "mean";
    // Defaults differ from those of SignalNoiseRatioLoss: order 2 instead of 1, and means removed
    // instead of refused.
    double p_order = 2.0, eps = eps_floor;
    bool zero_mean = true, use_log = true;
    reader.read("mode", mode);
    reader.read("p_order", p_order);
    reader.read("zero_mean", zero_mean);
    reader.read("use_log", use_log);
    reader.read("reduction", reduction);
    reader.read("eps", eps);
    reader.finish();
    return std::make_shared<SignalNoiseModeLoss>(mode, p_order, zero_mean, use_log, reduction, eps);
}

torch::Tensor SignalNoiseModeLoss::forward(const torch::Tensor& estimate, const torch::Tensor& target)
{
    // Equal shapes rule out silent broadcasting, and three axes are required because the sums
    // below run over axes 1 and 2.
    if (!target.sizes().equals(estimate.sizes()) || target.dim() != 3)
        throw std::invalid_argument("SignalNoiseModeLoss: target shape " + lossShapeText(target)
                                    + " and estimate shape " + lossShapeText(estimate)
                                    + " must be equal, batch x channels x samples");
    auto a = estimate;
    auto b = target;
    if (zero_mean)
    {
        // Means are taken along samples, separately for each channel, and must be removed before
        // the projection.
        const auto bMean = b.mean(-1, true);
        const auto aMean = a.mean(-1, true);
        b = b - bMean;
        a = a - aMean;
    }
    torch::Tensor signal = b;
    if (projection_modes.count(mode))
    {
        // Each channel is projected on its own. With `zero_mean` off, a = (3, -1) and b = (1, -1)
        // give dot 4 and energy about 2, so the signal is about (2, -2).
        const auto dot = (a * b).sum(-1, true);
        const auto energy = b.pow(2).sum(-1, true) + eps;
        signal = dot * b / energy;
    }
    // Continuing that example, "sisdr" noise is (1, 1) and "sdsdr" noise is (2, 0). In "snr" mode
    // the signal is b, so both forms agree.
    const auto noise = unscaled_noise_modes.count(mode) ? a - b : a - signal;

    torch::Tensor ratio;
    // Order 2 compares sums of squares without a root: the example gives 8 / 2 = 4 for "sisdr" and
    // 8 / 4 = 2 for "sdsdr". Other orders compare norms, root included.
    if (p_order == 2.0)
        ratio = signal.pow(2).sum({ 1, 2 }) / (noise.pow(2).sum({ 1, 2 }) + eps);
    else
        ratio = torch::linalg_vector_norm(signal, p_order, torch::IntArrayRef { 1, 2 })
                / (torch::linalg_vector_norm(noise, p_order, torch::IntArrayRef { 1, 2 }) + eps);

    auto loss = use_log ? log_factor * torch::log10(ratio + eps) : ratio;
    if (reduction == "mean")
        loss = loss.mean();
    // The ratio grows as noise shrinks, so it is negated to be minimised; without the log, a ratio
    // of 4 returns -4.
    return -loss;
}
}
