#pragma once

#include <torch/torch.h>

#include "models/bandsplit/BandSpecList.h"

namespace pexora
{
// One band's layer: normalises the band's values (all channels, real and
// imaginary parts of every bin together) and projects them to the embedding
// width, all channels jointly or each channel to its share of the width.
class BandEmbedding : public torch::nn::Module
{
public:
    BandEmbedding(int64_t embedding_width, int64_t band_bins, int64_t channels, bool unsupported_flag = false,
                  bool joint_channel_projection = true);

    // x: batch x frames x channels x (2 x band bins), real parts first.
    // Returns batch x frames x embedding_width.
    torch::Tensor forward(const torch::Tensor& x);

    const bool joint_channel_projection;
    torch::nn::LayerNorm band_norm { nullptr };
    torch::nn::Linear band_projection { nullptr };
};

// The band-split layer: checks and keeps a band layout, and embeds every band
// of a complex spectrogram into one feature vector per frame.
class BandSplitEmbedding : public torch::nn::Module
{
public:
    BandSplitEmbedding(const BandSpecList& band_specs, int64_t embedding_width, int64_t channels,
                       bool require_no_overlap = false, bool require_no_gap = false, bool unsupported_flag = false,
                       bool joint_channel_projection = true);

    // x: batch x channels x bins x frames, complex. Returns band features,
    // batch x bands x frames x embedding_width, band i in slot i.
    torch::Tensor forward(const torch::Tensor& x);

    const BandSpecList band_specs;
    const std::vector<int64_t> band_bin_counts;
    const int64_t band_count;
    const int64_t embedding_width;
    torch::nn::ModuleList band_embeddings;

private:
    std::vector<std::shared_ptr<BandEmbedding>> embeddings;
};
}
