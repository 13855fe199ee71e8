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
    // What the waveform term came from, for other terms to reuse: per row of
    // the output and its reference (B N C rows), signalErrorSums' sums.
    torch::Tensor rowSums;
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

// The spectral terms' transforms of the reference stems, one per loss window
// (rows B N C x frames x bins, complex, as forwardSpectrogramFrames makes
// them): they depend on the batch alone, so a trainer makes them with the
// batch, ahead of the step. `frames` is the length the output will have.
std::vector<torch::Tensor> referenceSpectra(const torch::Tensor& target, int64_t frames,
                                            const RoformerLossSettings& settings);

// The loss with the references' transforms made beforehand (referenceSpectra
// of the same target and length).
RoformerLossParts roformerLoss(const torch::Tensor& output, const torch::Tensor& target,
                               const std::vector<torch::Tensor>& targetSpectra, const RoformerLossSettings& settings);
}
