#include "models/bandsplit/bandit_v2/BandSplitLayerV2.h"

#include <stdexcept>
#include <string>

#include "models/bandsplit/BandChecks.h"

namespace pexora::bandit_v2
{
namespace
{
constexpr int64_t valueParts = 2; // real, imaginary
}

BandProjectionBlock::BandProjectionBlock(int64_t feature_width, int64_t band_width, int64_t channel_count,
                                         bool unsupported_variant, bool fold_channels_)
    : fold_channels(fold_channels_)
{
    if (!fold_channels)
        throw std::invalid_argument("BandProjectionBlock: fold_channels must be true (projecting channels "
                                    "separately is not implemented)");
    if (unsupported_variant)
        throw std::invalid_argument("BandProjectionBlock: unsupported_variant must be false (not implemented)");
    const auto width = channel_count * band_width * valueParts;
    norm_projection = register_module("norm_projection", std::make_shared<LayerSequence>());
    norm_projection->appendHolder(torch::nn::LayerNorm(torch::nn::LayerNormOptions({ width })));
    norm_projection->appendHolder(torch::nn::Linear(width, feature_width));
}

torch::Tensor BandProjectionBlock::forward(const torch::Tensor& x)
{
    return norm_projection->forward(x);
}

BandSplitLayerV2::BandSplitLayerV2(const BandSpecList& band_specs_, int64_t feature_width_, int64_t channel_count,
                                   bool reject_overlap, bool reject_gaps, bool unsupported_variant, bool fold_channels)
    : band_specs(checked_band_split_layout(band_specs_, reject_overlap, reject_gaps)),
      band_widths(band_widths_from_specs(band_specs)), band_count(static_cast<int64_t>(band_specs.size())),
      feature_width(feature_width_)
{
    torch::nn::ModuleList list;
    for (auto width : band_widths)
    {
        auto block = std::make_shared<BandProjectionBlock>(feature_width, width, channel_count, unsupported_variant,
                                                           fold_channels);
        blocks.push_back(block);
        list->push_back(block);
    }
    band_blocks = register_module("band_blocks", list);
}

torch::Tensor BandSplitLayerV2::forward(const torch::Tensor& x)
{
    if (x.dim() != 4)
        throw std::invalid_argument("BandSplitLayerV2: expected a spectrogram of 4 axes (batch, channels, bins, "
                                    "frames), got "
                                    + std::to_string(x.dim()));
    TORCH_CHECK(x.is_complex(), "BandSplitLayerV2: expected a complex spectrogram");
    const auto batch = x.size(0), channels = x.size(1), bins = x.size(2), frames = x.size(3);
    auto out = torch::empty({ batch, band_count, frames, feature_width },
                            x.options().dtype(torch::typeMetaToScalarType(torch::get_default_dtype())));
    // batch x frames x channels x bins, so that every band is a slice of the last axis
    const auto laidOut = x.permute({ 0, 3, 1, 2 }).contiguous();
    for (int64_t i = 0; i < band_count; ++i)
    {
        const auto [start, end] = band_specs[i];
        TORCH_CHECK(end <= bins, "BandSplitLayerV2: band ", i, " ends at bin ", end, ", the spectrogram has ", bins);
        auto band = torch::view_as_real(laidOut.slice(3, start, end))
                        .reshape({ batch, frames, channels * (end - start) * valueParts });
        out.select(1, i).copy_(blocks[i]->forward(band));
    }
    return out;
}
}
