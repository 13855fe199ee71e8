/*
 * Encodes a (B, F, T, C) feature map band by band. Each branch cuts its share of the frequency
 * axis, thins it and refines the rows along time; the layer joins the branch outputs in band order
 * and mixes their channels. The ratio check in the constructor guarantees that the intervals
 * together span the whole axis when every band has a stride and a block count.
 */
#include "models/scnet/variant/SubbandSplitEncoderLayer.h"

#include <stdexcept>

#include "models/scnet/FeatureMapAxes.h"

namespace pexora
{
SubbandEncoderBranch::SubbandEncoderBranch(Interval<double> band_interval_, int64_t input_channels,
                                           int64_t output_channels, int64_t band_stride, int64_t num_conv_blocks,
                                           const std::vector<int64_t>& kernel_sizes, bool bias)
    : band_interval(band_interval_)
{
    stride_conv = register_module("stride_conv",
                                  std::make_shared<FrequencyStrideConv>(input_channels, output_channels, band_stride));
    activation = register_module("activation", torch::nn::GELU());
    conv_blocks = register_module("conv_blocks", torch::nn::Sequential());
    // The hidden width is an integer quotient, so 32 output channels give 8 and 34 also give 8. A
    // count of zero leaves the chain empty, which forward handles.
    for (int64_t i = 0; i < num_conv_blocks; ++i)
        conv_blocks->push_back(std::make_shared<TimeConvResidualBlock>(
            output_channels, output_channels / timeBlockHiddenDivisor, kernel_sizes, bias));
}

torch::Tensor SubbandEncoderBranch::forward(const torch::Tensor& x)
{
    requireFourAxes(x, "SubbandEncoderBranch", "(batch, frequency, time, channels)");
    // The rows are derived from the actual F on each call, so one branch can serve inputs of
    // different heights.
    const auto [lo, hi] = bandRows(band_interval, x.size(1));
    auto band = x.slice(1, lo, hi).permute({ 0, 3, 1, 2 });
    band = activation->forward(stride_conv->forward(band)).permute({ 0, 2, 3, 1 });
    const auto b = band.size(0), f = band.size(1), t = band.size(2), c = band.size(3);
    // Every (batch item, frequency row) pair is one row for the time blocks.
    auto rows = band.reshape({ b * f, t, c });
    // An empty Sequential throws when it is run, so a band without time blocks passes its rows on
    // unchanged.
    if (!conv_blocks->is_empty())
        rows = conv_blocks->forward(rows);
    return rows.reshape({ b, f, t, c });
}

// The comparison is exact on purpose of the interval bounds: this is the same running sum as in
// create_intervals, so a pass means the last interval ends at 1.0 and its last row at F. Ten
// ratios of 0.1 add up to slightly less than 1 and are refused.
bool ratiosSumToOne(const std::vector<double>& ratios)
{
    double sum = 0;
    for (const auto r : ratios)
        sum += r;
    return sum == 1.0;
}

SubbandSplitEncoderLayer::SubbandSplitEncoderLayer(int64_t input_channels, int64_t output_channels,
                                                   const std::vector<double>& band_ratios,
                                                   const std::vector<int64_t>& band_strides,
                                                   const std::vector<int64_t>& num_conv_blocks,
                                                   std::vector<int64_t> kernel_sizes)
{
    // Kernels of 3, 3 and 1 are odd, so the time length survives the residual blocks.
    if (kernel_sizes.empty())
        kernel_sizes = { defaultTimeKernel, defaultTimeKernel, 1 };
    if (!ratiosSumToOne(band_ratios))
        throw std::invalid_argument("SubbandSplitEncoderLayer: the band ratios, added in order, must sum to exactly 1");
    const auto intervals = create_intervals(band_ratios);
    branches = register_module("branches", torch::nn::ModuleList());
    // The shortest list decides how many branches are built.
    const auto bands = std::min({ intervals.size(), band_strides.size(), num_conv_blocks.size() });
    for (size_t i = 0; i < bands; ++i)
        branches->push_back(std::make_shared<SubbandEncoderBranch>(intervals[i], input_channels, output_channels,
                                                                   band_strides[i], num_conv_blocks[i], kernel_sizes));
    mix_conv = register_module(
        "mix_conv", torch::nn::Conv2d(torch::nn::Conv2dOptions(output_channels, output_channels, 1).stride(1)));
}

std::pair<torch::Tensor, torch::Tensor> SubbandSplitEncoderLayer::forward(const torch::Tensor& x)
{
    std::vector<torch::Tensor> outputs;
    for (const auto& branch : *branches)
        outputs.push_back(branch->as<SubbandEncoderBranch>()->forward(x));
    // Bands may differ in row count but share B, T and the channel count, so they can be joined
    // along axis 1 only.
    auto joined = torch::cat(outputs, 1);
    auto mixed = mix_conv->forward(joined.permute({ 0, 3, 1, 2 })).permute({ 0, 2, 3, 1 });
    // Both tensors have the same shape, so callers must keep to the order: mixed first, unmixed
    // second.
    return { mixed, joined };
}
}
