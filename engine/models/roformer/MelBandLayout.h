#pragma once

#include <torch/torch.h>

#include <vector>

namespace pexora
{
// How overlapping mel bands map onto spectrogram rows (row f * C + c holds
// bin f of channel c).
struct MelBandLayout
{
    torch::Tensor band_row_indices;        // band after band: its bins ascending, C rows each
    torch::Tensor band_membership;         // K x F, true where bin f lies in band k
    torch::Tensor bins_per_band;           // K
    torch::Tensor bands_per_bin;           // F
    std::vector<int64_t> band_input_sizes; // 2 x bins x C per band
};

// Derives the layout from a K x F membership matrix; fails when a bin lies in
// no band or a band holds no bin.
MelBandLayout melBandLayout(const torch::Tensor& membership, int64_t channelCount);

// Membership from a filter bank: positive weights, with the lowest bin forced
// into the first band and the highest into the last.
torch::Tensor melBandMembership(torch::Tensor filterBank);
}
