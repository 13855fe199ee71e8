/*
 * Computes signal-to-distortion ratios from squared-sample sums, with tensor and scalar forms
 * using the same formula.
 */
#include "service/SeparationQuality.h"

#include <cmath>

namespace pexora
{
std::pair<torch::Tensor, torch::Tensor> sdr_energies(const torch::Tensor& references, const torch::Tensor& estimates)
{
    const auto r = references.to(torch::kDouble);
    const auto error = r - estimates.to(torch::kDouble);
    // A zero-dimensional tensor has no axis to flatten, so its square is the energy.
    const auto perEntry = [](const torch::Tensor& t) { return t.dim() == 0 ? t.pow(2) : t.pow(2).flatten(1).sum(1); };
    return { perEntry(r), perEntry(error) };
}

double sdr_from_energies(double referenceEnergy, double errorEnergy)
{
    // Energies 1 and 0.01 give about 20 dB.
    return 10.0 * std::log10((referenceEnergy + sdr_delta) / (errorEnergy + sdr_delta));
}

torch::Tensor sdr(const torch::Tensor& references, const torch::Tensor& estimates)
{
    const auto [referenceEnergy, errorEnergy] = sdr_energies(references, estimates);
    return 10.0 * torch::log10((referenceEnergy + sdr_delta) / (errorEnergy + sdr_delta));
}
}
