/*
 * Implements one decoder level on (B, F, T, C) tensors. The input and its skip are fused once,
 * then each band block cuts its own rows out of the fused result, stretches them to the length
 * they had before the encoder thinned them, and the pieces are joined along frequency.
 * Convolutions need channels on axis 1, so tensors are permuted around each of them and permuted
 * back.
 */
#include "models/scnet/variant/SparseUpsampleDecoder.h"

#include <algorithm>

namespace pexora
{
namespace
{
// (B, F, T, C) to (B, C, F, T); channelsLast is the exact inverse.
torch::Tensor channelsFirst(const torch::Tensor& x)
{
    return x.permute({ 0, 3, 1, 2 });
}

torch::Tensor channelsLast(const torch::Tensor& x)
{
    return x.permute({ 0, 2, 3, 1 });
}
}

SkipFusionLayer::SkipFusionLayer(int64_t input_channels, int64_t kernel_size, int64_t stride, int64_t padding)
{
    const auto width = input_channels * channel_factor;
    // The kernel spans frequency only, so time frames do not mix. With kernel 3, stride 1 and
    // padding 1 the length is F + 2 - 3 + 1 = F, which the band intervals rely on.
    conv = register_module(
        "conv",
        torch::nn::Conv2d(
            torch::nn::Conv2dOptions(width, width, { kernel_size, 1 }).stride({ stride, 1 }).padding({ padding, 0 })));
    // The gate halves the last axis, so it must run after channelsLast has put the channels there.
    activation = register_module("activation", torch::nn::GLU(torch::nn::GLUOptions(-1)));
}

torch::Tensor SkipFusionLayer::forward(const torch::Tensor& x, const torch::Tensor& skip)
{
    // The addition expects x and skip to have matching shapes. Repeating turns C channels into 2C,
    // the width of the convolution, and the gate brings them back to C.
    auto y = (x + skip).repeat({ 1, 1, 1, channel_factor });
    return activation->forward(channelsLast(conv->forward(channelsFirst(y))));
}

BandUpsampleLayer::BandUpsampleLayer(int64_t input_channels, int64_t output_channels, int64_t stride,
                                     int64_t output_padding)
{
    conv = register_module(
        "conv", torch::nn::ConvTranspose2d(torch::nn::ConvTranspose2dOptions(input_channels, output_channels, 1)
                                               .stride({ stride, 1 })
                                               .output_padding({ output_padding, 0 })));
}

torch::Tensor BandUpsampleLayer::forward(const torch::Tensor& x)
{
    return conv->forward(x);
}

BandUpsampleBlock::BandUpsampleBlock(int64_t input_channels, int64_t output_channels, int64_t stride,
                                     int64_t output_length, Interval<int64_t> interval_)
{
    const auto width = interval_.second - interval_.first;
    // Thinning loses the exact length: at stride 4, bands of 9, 10, 11 and 12 rows all shrink to
    // 3. The padding, 0 to 3 here, picks out the original one.
    const auto pad = get_convtranspose_output_padding(width, output_length, 1, 0, 1, stride);
    upsample =
        register_module("upsample", std::make_shared<BandUpsampleLayer>(input_channels, output_channels, stride, pad));
    interval = interval_;
}

torch::Tensor BandUpsampleBlock::forward(const torch::Tensor& x)
{
    // These are row indices on the thinned axis, not ratios, so x must have the frequency layout
    // for which the intervals were computed.
    auto band = x.slice(1, interval.first, interval.second);
    return channelsLast(upsample->forward(channelsFirst(band)));
}

SparseUpsampleDecoder::SparseUpsampleDecoder(int64_t input_channels, int64_t output_channels,
                                             const std::vector<int64_t>& band_strides,
                                             const std::vector<int64_t>& band_output_lengths,
                                             const std::vector<Interval<int64_t>>& band_intervals)
{
    fusion = register_module("fusion", std::make_shared<SkipFusionLayer>(input_channels));
    band_blocks = register_module("band_blocks", torch::nn::ModuleList());
    const auto bands = std::min({ band_strides.size(), band_output_lengths.size(), band_intervals.size() });
    for (size_t k = 0; k < bands; ++k)
        band_blocks->push_back(std::make_shared<BandUpsampleBlock>(input_channels, output_channels, band_strides[k],
                                                                   band_output_lengths[k], band_intervals[k]));
}

torch::Tensor SparseUpsampleDecoder::forward(const torch::Tensor& x, const torch::Tensor& skip)
{
    const auto y = fusion->forward(x, skip);
    std::vector<torch::Tensor> outputs;
    for (const auto& block : *band_blocks)
        outputs.push_back(block->as<BandUpsampleBlock>()->forward(y));
    // Order matters: the bands were cut from low to high rows, and joining them in the same order
    // restores the frequency axis.
    return torch::cat(outputs, 1);
}
}
