#pragma once

#include <torch/torch.h>

#include <string>
#include <vector>

namespace drumtraining
{
// Where each true stem's energy goes, summed over many tracks: the share of
// stem j found in estimate k is the projection <estimate k, stem j> over
// |stem j|^2 (1 when the estimate holds the stem whole, 0 when it holds none
// of it; over all estimates the shares of a stem add up to about 1).
class StemRouting
{
public:
    explicit StemRouting(int stems);
    // references and estimates: stems x channels x samples.
    void add(const torch::Tensor& references, const torch::Tensor& estimates);
    // share(j, k): stem j's share found in estimate k; NaN for a stem that never sounded.
    double share(int stem, int estimate) const;
    // A Markdown table, one row per true stem, one column per estimate, in per cent.
    std::string table(const std::vector<std::string>& names) const;

private:
    int count;
    std::vector<double> projection; // stems x stems, row: true stem
    std::vector<double> energy;
};
}
