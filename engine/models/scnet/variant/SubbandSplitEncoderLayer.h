#pragma once

#include <torch/torch.h>

#include <memory>
#include <utility>
#include <vector>

#include "models/scnet/variant/ShapeUtilities.h"
#include "models/scnet/variant/SubbandEncoderBlocks.h"

namespace pexora
{
// One band of an encoder layer: cuts its rows out of (B, F, T, C) by
// fractions of F, thins them with a stride convolution, activates, and runs a
// chain of time-convolution blocks on every remaining row.
class SubbandEncoderBranch : public torch::nn::Module
{
public:
    SubbandEncoderBranch(Interval<double> band_interval, int64_t input_channels, int64_t output_channels,
                         int64_t band_stride, int64_t num_conv_blocks, const std::vector<int64_t>& kernel_sizes,
                         bool bias = true);

    torch::Tensor forward(const torch::Tensor& x);

    Interval<double> band_interval;
    std::shared_ptr<FrequencyStrideConv> stride_conv;
    torch::nn::GELU activation { nullptr };
    torch::nn::Sequential conv_blocks { nullptr };
};

// The width inside each time-convolution block: output_channels divided by this.
inline constexpr int64_t timeBlockHiddenDivisor = 4;
// The time kernel of the blocks when the layer gets no kernel sizes: [k, k, 1].
inline constexpr int64_t defaultTimeKernel = 3;

// One level of the sparse down-sample encoder: bands cut by ratios (which must
// add up, left to right, to exactly 1), each encoded by its branch, joined
// along frequency and mixed by a 1x1 convolution. Works on (B, F, T, C).
class SubbandSplitEncoderLayer : public torch::nn::Module
{
public:
    SubbandSplitEncoderLayer(int64_t input_channels, int64_t output_channels, const std::vector<double>& band_ratios,
                             const std::vector<int64_t>& band_strides, const std::vector<int64_t>& num_conv_blocks,
                             std::vector<int64_t> kernel_sizes = {});

    // (mixed, joined): joined is the branches' outputs along frequency, mixed
    // its 1x1 channel mix; both (B, F_out, T, output_channels).
    std::pair<torch::Tensor, torch::Tensor> forward(const torch::Tensor& x);

    torch::nn::ModuleList branches;
    torch::nn::Conv2d mix_conv { nullptr };
};

// Whether `ratios`, added left to right from 0, give exactly 1.
bool ratiosSumToOne(const std::vector<double>& ratios);
}
