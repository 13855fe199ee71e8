#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "models/bandsplit/BandSpecList.h"
#include "models/common/LayerSequence.h"

namespace pexora::bandit_v2
{
// One band's normalise-and-project block: the band's values of all channels
// (channel, then bin, then real before imaginary part) per frame to a feature
// vector of feature_width.
class BandProjectionBlock : public torch::nn::Module
{
public:
    // fold_channels false or unsupported_variant true is refused.
    BandProjectionBlock(int64_t feature_width, int64_t band_width, int64_t channel_count,
                        bool unsupported_variant = false, bool fold_channels = true);

    // batch x frames x (channel_count x band_width x 2) -> batch x frames x feature_width.
    torch::Tensor forward(const torch::Tensor& x);

    const bool fold_channels;
    std::shared_ptr<LayerSequence> norm_projection;
};

// Cuts a complex spectrogram into the bands of a layout and projects each to
// one feature vector per frame.
class BandSplitLayerV2 : public torch::nn::Module
{
public:
    // Bands without width are always refused; gaps (reject_gaps, checked
    // first) and bands starting below bin 0 (reject_overlap) on request.
    BandSplitLayerV2(const BandSpecList& band_specs, int64_t feature_width, int64_t channel_count,
                     bool reject_overlap = false, bool reject_gaps = false, bool unsupported_variant = false,
                     bool fold_channels = true);

    // batch x channels x bins x frames, complex -> band features
    // batch x bands x frames x feature_width, band i at position i.
    torch::Tensor forward(const torch::Tensor& x);

    const BandSpecList band_specs;
    const std::vector<int64_t> band_widths;
    const int64_t band_count;
    const int64_t feature_width;
    torch::nn::ModuleList band_blocks;

private:
    std::vector<std::shared_ptr<BandProjectionBlock>> blocks;
};
}
