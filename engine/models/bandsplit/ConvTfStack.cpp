/*
 * Builds a stack of residual convolution blocks over bands and frames; forward moves the features
 * to the channel axis, runs the blocks in order and moves the features back, so the output has the
 * input's shape.
 */
#include "models/bandsplit/ConvTfStack.h"

#include "models/common/ActivationLayer.h"

namespace pexora
{
namespace
{
// At dilation 3 a 3 x 3 kernel spans 7 bins, so padding by 3 keeps each axis: 100 frames + 6 - 6 =
// 100.
torch::nn::Conv2d sizeKeepingConv(int64_t in, int64_t out)
{
    return torch::nn::Conv2d(torch::nn::Conv2dOptions(in, out, ConvTfBlock::kernel_size)
                                 .dilation(ConvTfBlock::dilation)
                                 .padding(ConvTfBlock::padding));
}
}

ConvTfBlock::ConvTfBlock(int64_t feature_dim, int64_t hidden_dim, bool, double)
{
    norm = register_module("norm", torch::nn::GroupNorm(torch::nn::GroupNormOptions(1, feature_dim)));
    conv = register_module("conv", std::make_shared<LayerSequence>());
    conv->appendHolder(sizeKeepingConv(feature_dim, hidden_dim));
    conv->append(std::make_shared<ActivationLayer>("ReLU", NamedOptions {}));
    proj = register_module("proj", sizeKeepingConv(hidden_dim, feature_dim));
}

torch::Tensor ConvTfBlock::forward(const torch::Tensor& x)
{
    // The sum needs proj to restore feature_dim channels and both convolutions to keep the size.
    return proj(conv->forward(norm(x))) + x;
}

ConvTfStack::ConvTfStack(int64_t num_layers, int64_t feature_dim, int64_t hidden_dim, bool bidirectional,
                         double spare_rate)
{
    blocks = register_module("blocks", std::make_shared<LayerSequence>());
    for (int64_t i = 0; i < 2 * num_layers; ++i)
        blocks->append(std::make_shared<ConvTfBlock>(feature_dim, hidden_dim, bidirectional, spare_rate));
}

torch::Tensor ConvTfStack::forward(const torch::Tensor& z)
{
    TORCH_CHECK(z.dim() == 4, "ConvTfStack: expected batch x bands x frames x features, got ", z.sizes());
    return featuresLast(blocks->forward(featuresFirst(z)));
}
}
