#pragma once

#include <torch/torch.h>

#include <memory>
#include <tuple>
#include <vector>

#include "models/scnet/BandResampling.h"
#include "models/scnet/ResidualConvStack.h"

namespace pexora
{
// The options every residual convolution stack of an encoder stage gets by name.
struct ConvSettings
{
    double reduction = 4.0;
    int64_t kernel_length = 3;
};

// What an encoder stage hands on: the mixed map, the skip (the joined bands
// before mixing), each processed band's length and each band's full length.
struct BandEncoderResult
{
    torch::Tensor mixed;
    torch::Tensor skip;
    std::vector<int64_t> reduced_lengths;
    std::vector<int64_t> full_lengths;
};

// One SCNet encoder stage: three bands down-sampled along frequency, each run
// through its own residual convolution stack along time and a GELU, joined
// again and mixed by one convolution.
class BandEncoderBlock : public torch::nn::Module
{
public:
    BandEncoderBlock(int64_t input_channels, int64_t output_channels, const BandSettings& band_settings,
                     const ConvSettings& conv_settings, const std::vector<int64_t>& stack_depths = { 3, 2, 1 },
                     int64_t mix_kernel = 3);

    BandEncoderResult forward(const torch::Tensor& x);

    std::shared_ptr<BandDownsampler> downsampler;
    torch::nn::ModuleList band_stacks;
    torch::nn::Conv2d mix_conv { nullptr };
};
}
