#pragma once

#include <torch/torch.h>

#include <memory>
#include <utility>

#include "models/common/LayerSequence.h"
#include "models/unet/LayerFactories.h"

namespace pexora
{
// Height and width factors of a down- or up-sampling step.
using ScalePair = std::pair<int64_t, int64_t>;

// The options every convolution and linear layer of the U-Nets shares: no bias,
// the normalisation that follows supplies the offset.
torch::nn::Conv2d unetConv(int64_t in, int64_t out, int64_t kernel, int64_t padding);
torch::nn::Linear unetLinear(int64_t in, int64_t out);

// Normalise, activate, transposed convolution: (B, Cin, H, W) -> (B, Cout, H * sh, W * sw).
class UpsampleBlock : public torch::nn::Module
{
public:
    UpsampleBlock(int64_t in, int64_t out, ScalePair scale, const NormFactory& norm, const torch::nn::AnyModule& act);
    torch::Tensor forward(const torch::Tensor& x) { return layers->forward(x); }

    std::shared_ptr<LayerSequence> layers;
};

// Normalise, activate, strided convolution: (B, Cin, H, W) -> (B, Cout, H / sh, W / sw),
// rows and columns that fill no whole window dropped.
class DownsampleBlock : public torch::nn::Module
{
public:
    DownsampleBlock(int64_t in, int64_t out, ScalePair scale, const NormFactory& norm, const torch::nn::AnyModule& act);
    torch::Tensor forward(const torch::Tensor& x) { return layers->forward(x); }

    std::shared_ptr<LayerSequence> layers;
};

// One residual unit: time-frequency convolutions around a fully connected
// path over the width axis, with a 1x1 shortcut.
class TfcTdfUnit : public torch::nn::Module
{
public:
    TfcTdfUnit(int64_t in, int64_t channels, int64_t width, int64_t reduction, const NormFactory& norm,
               const torch::nn::AnyModule& act);

    std::shared_ptr<LayerSequence> first_tfc;
    std::shared_ptr<LayerSequence> tdf_path;
    std::shared_ptr<LayerSequence> second_tfc;
    torch::nn::Conv2d skip_conv { nullptr };
};

// `unitCount` units: (B, in, H, width) -> (B, channels, H, width); no units
// pass the input through.
class TfcTdfBlock : public torch::nn::Module
{
public:
    TfcTdfBlock(int64_t in, int64_t channels, int64_t unitCount, int64_t width, int64_t reduction,
                const NormFactory& norm, const torch::nn::AnyModule& act);
    torch::Tensor forward(const torch::Tensor& x);

    torch::nn::ModuleList units;

private:
    std::vector<std::shared_ptr<TfcTdfUnit>> unitList;
};
}
