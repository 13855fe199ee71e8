#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "models/scnet/variant/ShapeUtilities.h"

namespace pexora
{
// Adds the skip to x, repeats the channels channel_factor times, convolves
// along frequency and halves the channels again with a gated linear unit.
// Works on (B, F, T, C); the defaults keep F.
class SkipFusionLayer : public torch::nn::Module
{
public:
    explicit SkipFusionLayer(int64_t input_channels, int64_t kernel_size = 3, int64_t stride = 1, int64_t padding = 1);

    torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& skip);

    static constexpr int64_t channel_factor = 2;
    torch::nn::Conv2d conv { nullptr };
    torch::nn::GLU activation { nullptr };
};

// Kernel-1 transposed convolution along frequency on (B, C, F, T): row i
// lands on row stride x i; output_padding rows more at the end.
class BandUpsampleLayer : public torch::nn::Module
{
public:
    BandUpsampleLayer(int64_t input_channels, int64_t output_channels, int64_t stride, int64_t output_padding);

    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::ConvTranspose2d conv { nullptr };
};

// Up-samples the rows [start, end) of (B, F, T, C) to exactly output_length rows.
class BandUpsampleBlock : public torch::nn::Module
{
public:
    BandUpsampleBlock(int64_t input_channels, int64_t output_channels, int64_t stride, int64_t output_length,
                      Interval<int64_t> interval);

    torch::Tensor forward(const torch::Tensor& x);

    std::shared_ptr<BandUpsampleLayer> upsample;
    Interval<int64_t> interval;
};

// One decoder level of the second SCNet: fuses its input with the skip of the
// encoder level of the same depth, up-samples every band to its length before
// down-sampling and joins the bands along frequency, in list order.
class SparseUpsampleDecoder : public torch::nn::Module
{
public:
    SparseUpsampleDecoder(int64_t input_channels, int64_t output_channels, const std::vector<int64_t>& band_strides,
                          const std::vector<int64_t>& band_output_lengths,
                          const std::vector<Interval<int64_t>>& band_intervals);

    torch::Tensor forward(const torch::Tensor& x, const torch::Tensor& skip);

    std::shared_ptr<SkipFusionLayer> fusion;
    torch::nn::ModuleList band_blocks;
};
}
