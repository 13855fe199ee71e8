/*
 * Embeds a complex spectrogram as one feature vector per band and frame. BandSplitEmbedding
 * validates the layout, builds one BandEmbedding per band sized to that band's width, and on
 * forward slices the bins of a band, flattens real and imaginary parts, and writes the embedding
 * into the slot with the band's index. Layout, widths, layers and output slots therefore share one
 * band order.
 */
#include "models/bandsplit/BandSplitEmbedding.h"

#include <stdexcept>

#include "models/bandsplit/BandChecks.h"

namespace pexora
{
namespace
{
constexpr int64_t partsPerValue = 2; // real and imaginary
}

BandEmbedding::BandEmbedding(int64_t embedding_width, int64_t band_bins, int64_t channels, bool unsupported_flag,
                             bool joint_channel_projection_)
    : joint_channel_projection(joint_channel_projection_)
{
    if (unsupported_flag)
        throw std::invalid_argument("BandEmbedding: band_split_switch_3 (unsupported_flag) must be false");
    // The normalisation spans the whole band in both projection modes. For 2 channels and 10 bins
    // it covers 2 x 10 x 2 = 40 values.
    band_norm = register_module(
        "band_norm", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ channels * band_bins * partsPerValue })));
    int64_t inputWidth = band_bins * partsPerValue;
    int64_t outputWidth = embedding_width;
    if (joint_channel_projection)
        inputWidth *= channels;
    else
    {
        // Separate projection uses one linear layer, with the same weights for each channel, and
        // joins the results afterwards. An embedding width of 128 with 2 channels gives 64 per
        // channel. The width must divide evenly, or the joined result would fall short of
        // embedding_width.
        if (embedding_width % channels != 0)
            throw std::invalid_argument("BandEmbedding: embedding width " + std::to_string(embedding_width)
                                        + " is not a multiple of the " + std::to_string(channels)
                                        + " channels projected separately");
        outputWidth = embedding_width / channels;
    }
    band_projection = register_module("band_projection", torch::nn::Linear(inputWidth, outputWidth));
}

torch::Tensor BandEmbedding::forward(const torch::Tensor& x)
{
    TORCH_CHECK(x.dim() == 4, "BandEmbedding: expected batch x frames x channels x values, got ", x.sizes());
    const auto b = x.size(0), t = x.size(1), c = x.size(2), f = x.size(3);
    // Channels are flattened together because LayerNorm was sized for their combined values;
    // separate projection splits them again below.
    auto y = band_norm(x.reshape({ b, t, c * f }));
    if (!joint_channel_projection)
        y = y.reshape({ b, t, c, f });
    auto z = band_projection(y);
    if (!joint_channel_projection)
        z = z.reshape({ b, t, c * z.size(3) });
    return z;
}

// The initialisers depend on declaration order: the layout is checked and stored first, then the
// widths and count are read from the stored copy. Widths are thus known to be positive before
// layers are sized from them.
BandSplitEmbedding::BandSplitEmbedding(const BandSpecList& band_specs_, int64_t embedding_width_, int64_t channels,
                                       bool require_no_overlap, bool require_no_gap, bool unsupported_flag,
                                       bool joint_channel_projection)
    : band_specs(checked_band_split_layout(band_specs_, require_no_overlap, require_no_gap)),
      band_bin_counts(band_widths_from_specs(band_specs)), band_count(static_cast<int64_t>(band_specs.size())),
      embedding_width(embedding_width_)
{
    torch::nn::ModuleList list;
    for (auto width : band_bin_counts)
    {
        auto embedding = std::make_shared<BandEmbedding>(embedding_width, width, channels, unsupported_flag,
                                                         joint_channel_projection);
        // The same object goes into both containers. The module list registers its parameters with
        // this module, while the typed vector lets forward call BandEmbedding::forward directly.
        embeddings.push_back(embedding);
        list->push_back(embedding);
    }
    band_embeddings = register_module("band_embeddings", list);
}

torch::Tensor BandSplitEmbedding::forward(const torch::Tensor& x)
{
    TORCH_CHECK(x.dim() == 4 && x.is_complex(),
                "BandSplitEmbedding: expected a complex batch x channels x bins x frames spectrogram, got ", x.sizes());
    const auto batch = x.size(0), frames = x.size(3), channels = x.size(1);
    // The input is complex but the features are real, so the output takes the matching real type,
    // such as float for complex float, and keeps the input's device.
    auto out = torch::empty({ batch, band_count, frames, embedding_width },
                            x.options().dtype(c10::toRealValueType(x.scalar_type())));
    // batch x frames x channels x parts x bins
    auto parts = torch::view_as_real(x).permute({ 0, 3, 1, 4, 2 });
    for (int64_t i = 0; i < band_count; ++i)
    {
        const auto [start, end] = band_specs[i];
        // Checked explicitly because slice clamps an end past the dimension instead of failing,
        // which would yield a band narrower than its layer expects.
        TORCH_CHECK(end <= parts.size(4), "BandSplitEmbedding: band ", i, " ends at bin ", end,
                    ", the spectrogram has ", parts.size(4));
        // A band from bin 3 to 7 has 4 bins, so the last dimension becomes 8 values.
        auto band = parts.slice(4, start, end).reshape({ batch, frames, channels, -1 }).contiguous();
        out.select(1, i).copy_(embeddings[i]->forward(band));
    }
    return out;
}
}
