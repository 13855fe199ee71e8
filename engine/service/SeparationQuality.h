#pragma once

#include <torch/torch.h>

#include <utility>

namespace pexora
{
// Signal-to-distortion ratio, the engine's one measure of separation quality
// (evaluation, training scores, losses and metrics):
//   10 log10((|reference|^2 + delta) / (|reference - estimate|^2 + delta)).
// delta keeps silence against silence at 0 dB and a perfect estimate finite.
inline constexpr double sdr_delta = 1e-7;

// Reference and error energies of same-shaped references and estimates,
// summed over every axis but the first (per stem for stems x channels x
// samples), in double precision.
std::pair<torch::Tensor, torch::Tensor> sdr_energies(const torch::Tensor& references, const torch::Tensor& estimates);

// The ratio in dB from the two energies; for scores summed over many tracks.
double sdr_from_energies(double referenceEnergy, double errorEnergy);

// One ratio in dB per entry of the first axis. Shapes that cannot be
// subtracted throw the tensor library's error.
torch::Tensor sdr(const torch::Tensor& references, const torch::Tensor& estimates);
}
