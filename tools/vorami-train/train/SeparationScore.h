#pragma once

#include <torch/torch.h>

#include <array>
#include <vector>

namespace drumtraining
{
// Sums the engine's signal-to-distortion energies (service/SeparationQuality.h) per stem over many tracks, so the score
// of a stem is its SDR over the whole set as one long recording (a stem that
// is silent in one track still counts what leaks into it there).
class StemScores
{
public:
    explicit StemScores(int stems);
    // references and estimates: stems x channels x samples.
    void add(const torch::Tensor& references, const torch::Tensor& estimates);
    // NaN for a stem that never sounded: there is nothing to score it against
    // (a kit without a ride), and its number would only measure the leak.
    std::vector<double> sdr() const;
    // Over the stems that sounded; NaN when none did.
    double meanSdr() const;

private:
    std::vector<double> referenceEnergy;
    std::vector<double> errorEnergy;
};
}
