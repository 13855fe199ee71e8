/*
 * Assembles the TFC-TDF blocks from layer sequences that each begin with normalisation and
 * activation. The scaling blocks end in one strided or transposed convolution. A residual unit
 * only holds its parts; the block that owns the units wires them together in its forward, so a
 * change to a unit's shapes must agree with that loop.
 */
#include "models/unet/UnetBlocks.h"

#include <stdexcept>
#include <string>

namespace pexora
{
torch::nn::Conv2d unetConv(int64_t in, int64_t out, int64_t kernel, int64_t padding)
{
    return torch::nn::Conv2d(torch::nn::Conv2dOptions(in, out, kernel).stride(1).padding(padding).bias(false));
}

torch::nn::Linear unetLinear(int64_t in, int64_t out)
{
    return torch::nn::Linear(torch::nn::LinearOptions(in, out).bias(false));
}

namespace
{
std::shared_ptr<LayerSequence> normAct(const NormFactory& norm, int64_t channels, const torch::nn::AnyModule& act)
{
    auto s = std::make_shared<LayerSequence>();
    s->appendAny(norm(channels));
    s->appendAny(act);
    return s;
}
}

UpsampleBlock::UpsampleBlock(int64_t in, int64_t out, ScalePair scale, const NormFactory& norm,
                             const torch::nn::AnyModule& act)
{
    layers = register_module("layers", normAct(norm, in, act));
    const std::vector<int64_t> s { scale.first, scale.second };
    // Kernel equals stride, so windows neither overlap nor leave gaps: height 5 with factor 2
    // gives (5 - 1) * 2 + 2 = 10.
    layers->appendHolder(torch::nn::ConvTranspose2d(
        torch::nn::ConvTranspose2dOptions(in, out, s).stride(s).padding(0).output_padding(0).bias(false)));
}

DownsampleBlock::DownsampleBlock(int64_t in, int64_t out, ScalePair scale, const NormFactory& norm,
                                 const torch::nn::AnyModule& act)
{
    layers = register_module("layers", normAct(norm, in, act));
    const std::vector<int64_t> s { scale.first, scale.second };
    // Without padding a remainder is lost: height 7 with factor 2 gives 3 rows, which the same
    // upsampling factor turns into 6, not 7.
    layers->appendHolder(torch::nn::Conv2d(torch::nn::Conv2dOptions(in, out, s).stride(s).padding(0).bias(false)));
}

TfcTdfUnit::TfcTdfUnit(int64_t in, int64_t c, int64_t width, int64_t reduction, const NormFactory& norm,
                       const torch::nn::AnyModule& act)
{
    // Integer division: width 1024 with reduction 8 gives 128, while width 4 gives 0 and is
    // refused.
    const auto hidden = width / reduction;
    if (hidden < 1)
        throw std::invalid_argument("TFC-TDF block: width " + std::to_string(width) + " / tdf_reduction "
                                    + std::to_string(reduction) + " leaves no hidden features");
    first_tfc = register_module("first_tfc", normAct(norm, in, act));
    first_tfc->appendHolder(unetConv(in, c, 3, 1));
    tdf_path = register_module("tdf_path", normAct(norm, c, act));
    // Acts on the last axis, so inputs must have exactly this width; the channel axis stays at c,
    // hence norm(c) below.
    tdf_path->appendHolder(unetLinear(width, hidden));
    tdf_path->appendAny(norm(c));
    tdf_path->appendAny(act);
    tdf_path->appendHolder(unetLinear(hidden, width));
    second_tfc = register_module("second_tfc", normAct(norm, c, act));
    second_tfc->appendHolder(unetConv(c, c, 3, 1));
    skip_conv = register_module("skip_conv", unetConv(in, c, 1, 0));
}

TfcTdfBlock::TfcTdfBlock(int64_t in, int64_t channels, int64_t unitCount, int64_t width, int64_t reduction,
                         const NormFactory& norm, const torch::nn::AnyModule& act)
{
    units = register_module("units", torch::nn::ModuleList());
    for (int64_t i = 0; i < unitCount; ++i)
    {
        unitList.push_back(std::make_shared<TfcTdfUnit>(i == 0 ? in : channels, channels, width, reduction, norm, act));
        // Registration exposes the parameters to the model, while the typed list lets forward
        // reach the unit's parts.
        units->push_back(unitList.back());
    }
}

torch::Tensor TfcTdfBlock::forward(const torch::Tensor& input)
{
    auto x = input;
    for (auto& unit : unitList)
    {
        // Taken before x is overwritten, and projected to the output channels so that the final
        // sum matches.
        auto s = unit->skip_conv(x);
        x = unit->first_tfc->forward(x);
        x = x + unit->tdf_path->forward(x);
        x = unit->second_tfc->forward(x);
        x = x + s;
    }
    return x;
}
}
