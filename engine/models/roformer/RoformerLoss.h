#pragma once

#include <torch/torch.h>

#include <vector>

#include "models/common/SpectrogramTransform.h"

namespace pexora
{
// Training loss of a RoFormer network: waveform term plus the weighted sum of
// spectral terms over several transform resolutions.
struct RoformerLossParts
{
    torch::Tensor total;
    torch::Tensor waveform;
    torch::Tensor resolution; // unweighted
};

struct RoformerLossSettings
{
    int64_t stem_count = 1;
    double resolution_loss_weight = 1.0;
    std::vector<int64_t> loss_window_sizes;
    int64_t loss_fft_size = 2048;
    WindowFunction loss_window_function;
    int64_t loss_hop_size = 147;
    bool loss_normalize_transform = false;
};

// `output` is what the network separated (B x N x C x S, or B x C x S for one
// stem); `target` the reference stems, trimmed to the output's length.
RoformerLossParts roformerLoss(const torch::Tensor& output, const torch::Tensor& target,
                               const RoformerLossSettings& settings);
}
