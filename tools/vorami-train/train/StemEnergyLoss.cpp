/*
 * Computes per-stem loss terms in decibels, each averaged over only the stems it concerns.
 * stemSums() gathers the error, estimate, reference and mixture energies, and the loss functions
 * turn them into ratios, masked by soundingOf(). The overloads that take audio build these sums
 * first. The counting functions use the same mask, so their counts fit the terms' averages.
 */
#include "train/StemEnergyLoss.h"

#include "models/common/SignalErrorSums.h"

#include <algorithm>

namespace drumtraining
{
namespace
{
// Keeps the ratio of a silent stem finite (it is masked out anyway).
constexpr double tiny = 1e-12;

torch::Tensor mixtureEnergy(const torch::Tensor& mixture, int64_t frames)
{
    // One energy per example over all channels, shaped B x 1 to broadcast against the B x N stem
    // energies.
    return mixture.narrow(-1, 0, frames).pow(2).flatten(1).sum(1).view({ -1, 1 });
}

torch::Tensor floorOf(const StemSums& sums)
{
    return sums.reference * stemErrorFloor + tiny;
}

torch::Tensor soundingOf(const torch::Tensor& referenceEnergy, const torch::Tensor& mixture)
{
    // The comparison is strict and has `tiny` added, so a stem of pure zeros in a silent mixture
    // counts as silent.
    return (referenceEnergy > mixture * soundingShare + tiny).to(referenceEnergy.scalar_type());
}

torch::Tensor meanOverSounding(const torch::Tensor& decibels, const torch::Tensor& sounding)
{
    // With no stem in the mask this gives 0 / 1 = 0 instead of 0 / 0.
    return (decibels * sounding).sum() / sounding.sum().clamp_min(1.0);
}

torch::Tensor perStemSums(const torch::Tensor& rowSums, int64_t stems, int64_t examples)
{
    // Rows must run by example, then stem, then channel: 2 examples of 7 stereo stems are 28 rows,
    // folded to 2 x 7 x 2 before the channels are summed.
    return rowSums.view({ examples, stems, -1, pexora::signalErrorSumCount }).sum(2);
}

// The references' energies alone, B x N, for counting: summed as the terms
// sum them, so a count and a term never tell a stem apart differently.
torch::Tensor referenceEnergies(const torch::Tensor& references, const torch::Tensor& mixture, torch::Tensor* energy)
{
    const auto target = references.narrow(-1, 0, std::min(references.size(-1), mixture.size(-1)));
    *energy = mixtureEnergy(mixture, target.size(-1));
    // The target stands in for the estimate as well, since only the reference column is read.
    return perStemSums(pexora::signalErrorSums(target, target), target.size(1), target.size(0))
        .select(-1, pexora::referenceEnergy);
}
}

StemSums stemSums(const torch::Tensor& rowSums, int64_t stems, int64_t frames, const torch::Tensor& mixture)
{
    const auto perStem = perStemSums(rowSums, stems, mixture.size(0));
    return { perStem.select(-1, pexora::squaredErrorSum), perStem.select(-1, pexora::estimateEnergy),
             perStem.select(-1, pexora::referenceEnergy).detach(), mixtureEnergy(mixture, frames) };
}

StemSums stemSums(const torch::Tensor& estimates, const torch::Tensor& references, const torch::Tensor& mixture)
{
    const auto frames = estimates.size(-1);
    const auto rowSums = pexora::signalErrorSums(estimates, references.narrow(-1, 0, frames));
    return stemSums(rowSums, estimates.size(1), frames, mixture);
}

torch::Tensor stemEnergyLoss(const StemSums& sums, double mixtureFloor)
{
    // The floor goes on both sides of the ratio, so an error equal to the reference stays at 0 dB.
    // With reference 1, mixture 100 and mixtureFloor 0.01 it adds about 1: cutting the error from
    // 1 to 0.1 then gives about -2.6 dB, not -10.
    const auto floor = mixtureFloor > 0.0 ? floorOf(sums) + sums.mixture * mixtureFloor : floorOf(sums);
    return meanOverSounding(10.0 * torch::log10((sums.error + floor) / (sums.reference + floor)),
                            soundingOf(sums.reference, sums.mixture));
}

torch::Tensor stemEnergyLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                             const torch::Tensor& mixture)
{
    return stemEnergyLoss(stemSums(estimates, references, mixture));
}

torch::Tensor soundingStems(const torch::Tensor& references, const torch::Tensor& mixture)
{
    torch::NoGradGuard noGradient;
    torch::Tensor energy;
    const auto reference = referenceEnergies(references, mixture, &energy);
    return soundingOf(reference, energy);
}

double soundingStemCount(const torch::Tensor& references, const torch::Tensor& mixture)
{
    return soundingStems(references, mixture).sum().item<double>();
}

torch::Tensor silentStemLoss(const StemSums& sums)
{
    // Silent stems have no reference energy to compare with, so the floor comes from the mixture.
    // An estimate of zeros costs 0 dB, and one at 9 times the floor costs 10 dB.
    const auto floor = sums.mixture * silenceFloor + tiny;
    return meanOverSounding(10.0 * torch::log10((sums.level + floor) / floor),
                            1.0 - soundingOf(sums.reference, sums.mixture));
}

torch::Tensor silentStemLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                             const torch::Tensor& mixture)
{
    return silentStemLoss(stemSums(estimates, references, mixture));
}

double silentStemCount(const torch::Tensor& references, const torch::Tensor& mixture)
{
    return (1.0 - soundingStems(references, mixture)).sum().item<double>();
}

torch::Tensor stemLevelLoss(const StemSums& sums)
{
    const auto floor = floorOf(sums);
    // The absolute value makes too loud and too quiet cost alike.
    return meanOverSounding((10.0 * torch::log10((sums.level + floor) / (sums.reference + floor))).abs(),
                            soundingOf(sums.reference, sums.mixture));
}

torch::Tensor stemLevelLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                            const torch::Tensor& mixture)
{
    return stemLevelLoss(stemSums(estimates, references, mixture));
}
}
