/*
 * Turns a mel filter bank into a boolean band-by-bin table, then into the row indices and counts
 * that gather spectrogram rows per band and average them back. Membership comes first, since the
 * layout is built from it and rejects a table with an empty row or column.
 */
#include "models/roformer/MelBandLayout.h"

#include <stdexcept>

namespace pexora
{
namespace
{
constexpr double forcedFilterWeight = 1.0;
}

torch::Tensor melBandMembership(torch::Tensor filterBank)
{
    // index_put_ writes in place, so the clone keeps the caller's bank unchanged.
    auto weights = filterBank.clone();
    const auto bands = weights.size(0);
    const auto bins = weights.size(1);
    weights.index_put_({ 0, 0 }, forcedFilterWeight);
    weights.index_put_({ bands - 1, bins - 1 }, forcedFilterWeight);
    return weights > 0;
}

MelBandLayout melBandLayout(const torch::Tensor& membership, int64_t channelCount)
{
    MelBandLayout layout;
    if (!membership.any(0).all().item<bool>() || !membership.any(1).all().item<bool>())
        throw std::invalid_argument(
            "MelBandRoformerModel: every frequency bin must lie in a band and every band must hold a bin");
    const auto bands = membership.size(0);
    const auto bins = membership.size(1);
    auto binGrid = torch::arange(bins, torch::kLong).unsqueeze(0).expand({ bands, bins });
    auto bandBins = binGrid.masked_select(membership); // row-major: band after band
    // Bin 3 becomes rows 6 and 7, its two channels side by side.
    if (channelCount == 2)
        bandBins = (bandBins.unsqueeze(-1) * 2 + torch::arange(2, torch::kLong)).flatten();
    layout.band_row_indices = bandBins;
    layout.band_membership = membership;
    layout.bins_per_band = membership.sum(1);
    layout.bands_per_bin = membership.sum(0);
    // A band of 5 stereo bins takes 2 * 5 * 2 = 20 inputs, real and imaginary parts counted apart.
    for (int64_t k = 0; k < bands; ++k)
        layout.band_input_sizes.push_back(2 * layout.bins_per_band[k].item<int64_t>() * channelCount);
    return layout;
}
}
