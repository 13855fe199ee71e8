/*
 * Merges a decoder map with an optional encoder skip through a gated convolution.
 */
#include "models/scnet/GatedSkipMerge.h"

namespace pexora
{
GatedSkipMerge::GatedSkipMerge(int64_t channel_count, int64_t kernel_shape, int64_t conv_stride, int64_t conv_padding)
{
    merge_conv = register_module(
        "merge_conv", torch::nn::Conv2d(torch::nn::Conv2dOptions(2 * channel_count, 2 * channel_count, kernel_shape)
                                            .stride(conv_stride)
                                            .padding(conv_padding)));
}

torch::Tensor GatedSkipMerge::forward(torch::Tensor x, const torch::Tensor& skip)
{
    if (skip.defined())
        x.add_(skip);
    // With 4 channels, the repeat and the convolution give 8, and GLU scales the first 4 by the
    // sigmoid of the last 4.
    return torch::glu(merge_conv->forward(x.repeat({ 1, 2, 1, 1 })), 1);
}
}
