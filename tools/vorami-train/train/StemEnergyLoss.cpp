#include "train/StemEnergyLoss.h"

#include <algorithm>

namespace drumtraining
{
namespace
{
// Keeps the ratio of a silent stem finite (it is masked out anyway).
constexpr double tiny = 1e-12;

struct StemEnergies
{
    torch::Tensor reference, floor, sounding; // B x N
    torch::Tensor mixture;                    // B x 1
};

StemEnergies stemEnergies(const torch::Tensor& target, const torch::Tensor& mixture)
{
    const auto frames = target.size(-1);
    const auto mixtureEnergy = mixture.narrow(-1, 0, frames).pow(2).flatten(1).sum(1).view({ -1, 1 });
    const auto energy = target.pow(2).flatten(2).sum(2);
    return { energy, energy * stemErrorFloor + tiny,
             (energy > mixtureEnergy * soundingShare + tiny).to(target.scalar_type()), mixtureEnergy };
}

torch::Tensor meanOverSounding(const torch::Tensor& decibels, const torch::Tensor& sounding)
{
    return (decibels * sounding).sum() / sounding.sum().clamp_min(1.0);
}
}

torch::Tensor stemEnergyLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                             const torch::Tensor& mixture)
{
    const auto target = references.narrow(-1, 0, estimates.size(-1));
    const auto stems = stemEnergies(target, mixture);
    const auto error = (target - estimates).pow(2).flatten(2).sum(2);
    return meanOverSounding(10.0 * torch::log10((error + stems.floor) / (stems.reference + stems.floor)),
                            stems.sounding);
}

double soundingStemCount(const torch::Tensor& references, const torch::Tensor& mixture)
{
    torch::NoGradGuard noGradient;
    const auto target = references.narrow(-1, 0, std::min(references.size(-1), mixture.size(-1)));
    return stemEnergies(target, mixture).sounding.sum().item<double>();
}

torch::Tensor silentStemLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                             const torch::Tensor& mixture)
{
    const auto target = references.narrow(-1, 0, estimates.size(-1));
    const auto stems = stemEnergies(target, mixture);
    const auto floor = stems.mixture * silenceFloor + tiny;
    const auto level = estimates.pow(2).flatten(2).sum(2);
    return meanOverSounding(10.0 * torch::log10((level + floor) / floor), 1.0 - stems.sounding);
}

double silentStemCount(const torch::Tensor& references, const torch::Tensor& mixture)
{
    torch::NoGradGuard noGradient;
    const auto target = references.narrow(-1, 0, std::min(references.size(-1), mixture.size(-1)));
    return (1.0 - stemEnergies(target, mixture).sounding).sum().item<double>();
}

torch::Tensor stemLevelLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                            const torch::Tensor& mixture)
{
    const auto target = references.narrow(-1, 0, estimates.size(-1));
    const auto stems = stemEnergies(target, mixture);
    const auto level = estimates.pow(2).flatten(2).sum(2);
    return meanOverSounding((10.0 * torch::log10((level + stems.floor) / (stems.reference + stems.floor))).abs(),
                            stems.sounding);
}
}
