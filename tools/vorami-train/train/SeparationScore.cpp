/*
 * Keeps two running energy totals per stem; add() only sums, and the scores are worked out from
 * the totals at each call, so they can be read midway and more tracks added afterwards.
 */
#include "train/SeparationScore.h"

#include "service/SeparationQuality.h"

#include <cmath>
#include <limits>

namespace drumtraining
{
StemScores::StemScores(int stems) : referenceEnergy((std::size_t) stems, 0.0), errorEnergy((std::size_t) stems, 0.0) {}

void StemScores::add(const torch::Tensor& references, const torch::Tensor& estimates)
{
    const auto [refSum, errSum] = pexora::sdr_energies(references, estimates);
    for (std::size_t s = 0; s < referenceEnergy.size(); ++s)
    {
        referenceEnergy[s] += refSum[(int64_t) s].item<double>();
        errorEnergy[s] += errSum[(int64_t) s].item<double>();
    }
}

std::vector<double> StemScores::sdr() const
{
    std::vector<double> scores;
    for (std::size_t s = 0; s < referenceEnergy.size(); ++s)
        scores.push_back(referenceEnergy[s] > pexora::sdr_delta
                             ? pexora::sdr_from_energies(referenceEnergy[s], errorEnergy[s])
                             : std::numeric_limits<double>::quiet_NaN());
    return scores;
}

double StemScores::meanSdr() const
{
    double sum = 0.0;
    int sounded = 0;
    // NaN scores are skipped because a single one would make the whole mean NaN: 8, NaN and 4 dB
    // give 12 / 2 = 6 dB.
    for (const double score : sdr())
        if (!std::isnan(score))
            sum += score, ++sounded;
    return sounded > 0 ? sum / sounded : std::numeric_limits<double>::quiet_NaN();
}
}
