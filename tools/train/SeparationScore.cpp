/*
 * Measures separation quality as a signal-to-distortion ratio per stem. Energies of the references
 * and of the errors are summed over many tracks, and decibels are taken only when a score is asked
 * for.
 */
#include "train/SeparationScore.h"

#include <cmath>
#include <numeric>

namespace drumtraining
{
double sdrDecibels(double referenceEnergy, double errorEnergy)
{
    // Reference energy 100 against error energy 1 gives about 20 dB. A silent estimate has an
    // error equal to the reference and scores 0 dB.
    return 10.0 * std::log10((referenceEnergy + sdrDelta) / (errorEnergy + sdrDelta));
}

StemScores::StemScores(int stems) : referenceEnergy((std::size_t)stems, 0.0), errorEnergy((std::size_t)stems, 0.0) {}

void StemScores::add(const torch::Tensor& references, const torch::Tensor& estimates)
{
    // Double precision, because long tracks add up millions of small squares.
    const auto r = references.to(torch::kDouble);
    const auto e = estimates.to(torch::kDouble);
    const auto refSum = r.pow(2).flatten(1).sum(1);
    const auto errSum = (r - e).pow(2).flatten(1).sum(1);
    for (std::size_t s = 0; s < referenceEnergy.size(); ++s)
    {
        referenceEnergy[s] += refSum[(int64_t)s].item<double>();
        errorEnergy[s] += errSum[(int64_t)s].item<double>();
    }
}

std::vector<double> StemScores::sdr() const
{
    std::vector<double> scores;
    for (std::size_t s = 0; s < referenceEnergy.size(); ++s)
        scores.push_back(sdrDecibels(referenceEnergy[s], errorEnergy[s]));
    return scores;
}

double StemScores::meanSdr() const
{
    const auto scores = sdr();
    // Averages decibels, not energies: stems at 12 and 6 dB give 9.
    return std::accumulate(scores.begin(), scores.end(), 0.0) / (double)scores.size();
}
}
