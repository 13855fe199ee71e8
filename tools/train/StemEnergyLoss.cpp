/*
 * Computes a training loss in decibels that weighs quiet and loud stems alike, by relating each
 * stem's error to its own energy.
 */
#include "train/StemEnergyLoss.h"

namespace drumtraining
{
torch::Tensor stemEnergyLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                             const torch::Tensor& mixture)
{
    // Keeps the ratio of a silent stem finite (it is masked out anyway).
    constexpr double tiny = 1e-12;
    const auto frames = estimates.size(-1);
    const auto target = references.narrow(-1, 0, frames);
    // One column per example, so it broadcasts over the stems.
    const auto mixtureEnergy = mixture.narrow(-1, 0, frames).pow(2).flatten(1).sum(1).view({ -1, 1 });
    const auto energy = target.pow(2).flatten(2).sum(2);
    const auto error = (target - estimates).pow(2).flatten(2).sum(2);
    const auto sounding = (energy > mixtureEnergy * soundingShare + tiny).to(estimates.scalar_type());
    // Growing with the stem's energy, this floor limits how much a nearly perfect stem can still
    // lower the loss.
    const auto floor = energy * stemErrorFloor + tiny;
    const auto decibels = 10.0 * torch::log10((error + floor) / (energy + floor));
    // Averages over the sounding stems only; the clamp yields 0 instead of 0/0 when none sounds.
    return (decibels * sounding).sum() / sounding.sum().clamp_min(1.0);
}
}
