#pragma once

#include <torch/torch.h>

#include <functional>
#include <stdexcept>

namespace pexora
{
// A window a signal ratio cannot be evaluated on: a silent reference.
struct WindowError : std::domain_error
{
    using std::domain_error::domain_error;
};

// Estimate vs target with samples on the last axis; one ratio in dB per
// position of the leading axes. Each throws WindowError when a reference row
// is all zeros.
using SignalRatioFunction = std::function<torch::Tensor(const torch::Tensor& estimate, const torch::Tensor& target)>;

torch::Tensor signal_noise_ratio(const torch::Tensor& estimate, const torch::Tensor& target);
torch::Tensor scale_invariant_signal_noise_ratio(const torch::Tensor& estimate, const torch::Tensor& target);
torch::Tensor scale_invariant_signal_distortion_ratio(const torch::Tensor& estimate, const torch::Tensor& target);
// The engine's separation-quality measure (service/SeparationQuality.h).
torch::Tensor signal_distortion_ratio(const torch::Tensor& estimate, const torch::Tensor& target);
}
