/*
 * Splits a feature map into frequency bands, filters each band along time and joins them again.
 * The downsampler delivers the bands, band_stacks[i] handles band i, and mix_conv then runs over
 * the joined map. The joined map is returned both mixed and unmixed, together with the two length
 * lists that a BandUpsampler needs to find and restore the bands.
 */
#include "models/scnet/BandEncoderBlock.h"

namespace pexora
{
BandEncoderBlock::BandEncoderBlock(int64_t input_channels, int64_t output_channels, const BandSettings& band_settings,
                                   const ConvSettings& conv_settings, const std::vector<int64_t>& stack_depths,
                                   int64_t mix_kernel)
{
    downsampler = register_module("downsampler",
                                  std::make_shared<BandDownsampler>(input_channels, output_channels, band_settings));
    band_stacks = register_module("band_stacks", torch::nn::ModuleList());
    for (const auto depth : stack_depths)
        band_stacks->push_back(std::make_shared<ResidualConvStack>(output_channels, depth, conv_settings.reduction,
                                                                   conv_settings.kernel_length));
    // At stride 1 this padding keeps both axes for an odd kernel: 3 pads 1, 5 pads 2.
    mix_conv = register_module("mix_conv",
                               torch::nn::Conv2d(torch::nn::Conv2dOptions(output_channels, output_channels, mix_kernel)
                                                     .stride(1)
                                                     .padding((mix_kernel - 1) / 2)));
}

BandEncoderResult BandEncoderBlock::forward(const torch::Tensor& x)
{
    auto [bands, full_lengths] = downsampler->forward(x);
    std::vector<torch::Tensor> processed;
    // The shorter list decides, so a band without a stack is missing from the skip as well.
    const auto count = std::min(bands.size(), band_stacks->size());
    for (size_t i = 0; i < count; ++i)
    {
        const auto& band = bands[i];
        const auto b = band.size(0), c = band.size(1), f = band.size(2), t = band.size(3);
        // Every frequency row of every batch item is one sequence for the stack.
        auto rows = band.transpose(1, 2).reshape({ -1, c, t });
        rows = band_stacks[i]->as<ResidualConvStack>()->forward(rows);
        // Undoes the folding in reverse order: back to (b, f, c, t), then channels in front of
        // frequency.
        processed.push_back(torch::gelu(rows.reshape({ b, f, c, t }).transpose(1, 2)));
    }
    std::vector<int64_t> reduced_lengths;
    for (const auto& band : processed)
        reduced_lengths.push_back(band.size(2));
    // Joined along frequency, lowest band first, so the reduced lengths are the cut points within
    // this axis.
    auto skip = torch::cat(processed, 2);
    auto mixed = mix_conv->forward(skip);
    return { mixed, skip, std::move(reduced_lengths), std::move(full_lengths) };
}
}
