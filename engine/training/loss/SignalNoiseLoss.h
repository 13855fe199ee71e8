#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "training/loss/LossModule.h"

namespace pexora
{
// Added to the projection sums, and the stabiliser of SignalNoiseModeLoss.
inline constexpr double eps_floor = 1e-8;
// Factor of the logarithmic forms (base-10 logarithms: decibels).
inline constexpr double log_factor = 10.0;

// Mean error magnitude over mean target magnitude (order 1 or 2), or their
// log difference; optionally against the target scaled onto the estimate.
// Lower is better. Complex estimates are compared as real and imaginary parts.
class SignalNoiseRatioLoss : public LossModule
{
public:
    SignalNoiseRatioLoss(double p_order = 1.0, bool scale_invariant = false, bool zero_mean = false,
                         bool use_log = true, std::string reduction = "mean", double eps = 1e-3);
    static std::shared_ptr<SignalNoiseRatioLoss> from_options(const YAML::Node& kwargs);

    using LossModule::forward;
    torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target) override;

    const std::string reduction;
    const double p_order;
    const double eps;
    const bool use_log;
    const bool scale_invariant;
};

// The negated signal-to-noise ratio (or its negated log) of batch x channels x
// samples signals. Modes: "snr" (signal: target), "sisdr" (signal: target
// projected onto the estimate, noise against it), "sdsdr" (projected signal,
// noise against the plain target).
class SignalNoiseModeLoss : public LossModule
{
public:
    SignalNoiseModeLoss(std::string mode = "sisdr", double p_order = 2.0, bool zero_mean = true, bool use_log = true,
                        std::string reduction = "mean", double eps = eps_floor);
    static std::shared_ptr<SignalNoiseModeLoss> from_options(const YAML::Node& kwargs);

    using LossModule::forward;
    torch::Tensor forward(const torch::Tensor& estimate, const torch::Tensor& target) override;

    const std::string reduction;
    const std::string mode;
    const bool zero_mean;
    const bool use_log;
    const double eps;
    const double p_order;
};
}
