/*
 * Runs an image through a Swin backbone and turns the resulting feature levels into a per-pixel
 * map of the input's size. The main head merges all levels, from the deepest to the finest, and
 * the auxiliary head reads a single level and runs only in training mode. Both heads take their
 * input widths from the backbone, so it has to exist first. Classifiers and the patch projection
 * can be swapped after construction without touching the layers between them.
 */
#include "models/unet/UperNetSwinModel.h"

#include <stdexcept>

#include "models/unet/SegmentationArchitectures.h"

namespace pexora
{
namespace
{
namespace F = torch::nn::functional;

const std::vector<int64_t> poolScales { 1, 2, 3, 6 };

// Returns the very same tensor when the size already fits, so callers must not modify the result
// in place.
torch::Tensor resize(const torch::Tensor& x, int64_t h, int64_t w)
{
    if (x.size(2) == h && x.size(3) == w)
        return x;
    return F::interpolate(
        x, F::InterpolateFuncOptions().size(std::vector<int64_t> { h, w }).mode(torch::kBilinear).align_corners(false));
}

torch::nn::Conv2d classifierConv(int64_t in, int64_t out)
{
    return torch::nn::Conv2d(torch::nn::Conv2dOptions(in, out, 1));
}
}

// Widths run from the finest level to the deepest. The deepest gets the pooling pyramid and
// bottleneck instead of a lateral and FPN convolution, so three levels make two of each.
UperHead::UperHead(const std::vector<int64_t>& widths, int64_t channels, int64_t classes)
{
    const auto deepest = widths.back();
    for (size_t i = 0; i < poolScales.size(); ++i)
        pooled.push_back(convNormAct(deepest, channels, 1, false));
    for (size_t i = 0; i + 1 < widths.size(); ++i)
    {
        laterals.push_back(convNormAct(widths[i], channels, 1, false));
        fpns.push_back(convNormAct(channels, channels, 3, false));
    }
    psp_modules = register_module("psp_modules", torch::nn::ModuleList());
    for (auto& m : pooled)
        psp_modules->push_back(m);
    // Takes the deepest map itself plus one pooled map per scale: with 32 channels and four
    // scales, deepest + 128 inputs.
    bottleneck = register_module(
        "bottleneck", convNormAct(deepest + channels * static_cast<int64_t>(poolScales.size()), channels, 3, false));
    lateral_convs = register_module("lateral_convs", torch::nn::ModuleList());
    for (auto& m : laterals)
        lateral_convs->push_back(m);
    fpn_convs = register_module("fpn_convs", torch::nn::ModuleList());
    for (auto& m : fpns)
        fpn_convs->push_back(m);
    fpn_bottleneck = register_module("fpn_bottleneck",
                                     convNormAct(channels * static_cast<int64_t>(widths.size()), channels, 3, false));
    classifier = register_module("classifier", classifierConv(channels, classes));
}

torch::Tensor UperHead::forward(const std::vector<torch::Tensor>& levels)
{
    const auto& deepest = levels.back();
    std::vector<torch::Tensor> psp { deepest };
    // Each pass averages the map to an n x n grid, projects it and stretches it back, since the
    // concatenation needs equal heights and widths.
    for (size_t i = 0; i < pooled.size(); ++i)
        psp.push_back(
            resize(pooled[i]->forward(F::adaptive_avg_pool2d(deepest, F::AdaptiveAvgPool2dFuncOptions(poolScales[i]))),
                   deepest.size(2), deepest.size(3)));
    std::vector<torch::Tensor> lat;
    for (size_t i = 0; i < laterals.size(); ++i)
        lat.push_back(laterals[i]->forward(levels[i]));
    // Appended last, so an index in lat is also the level's index.
    lat.push_back(bottleneck->forward(torch::cat(psp, 1)));
    // Must go from deep to fine: with three levels, lat[2] is added to lat[1] before lat[1] is
    // added to lat[0], so the finest level receives both. Stopping at 1 keeps the unsigned i - 1
    // from wrapping.
    for (auto i = lat.size() - 1; i > 0; --i)
        lat[i - 1] = lat[i - 1] + resize(lat[i], lat[i - 1].size(2), lat[i - 1].size(3));
    std::vector<torch::Tensor> outs;
    for (size_t i = 0; i < fpns.size(); ++i)
        outs.push_back(fpns[i]->forward(lat[i]));
    outs.push_back(lat.back());
    // The first output sets the target size and passes through unchanged.
    for (auto& o : outs)
        o = resize(o, outs[0].size(2), outs[0].size(3));
    return classifier(fpn_bottleneck->forward(torch::cat(outs, 1)));
}

AuxiliaryHead::AuxiliaryHead(int64_t in, int64_t channels, int64_t classes)
{
    convs = register_module("convs", convNormAct(in, channels, 3, false));
    classifier = register_module("classifier", classifierConv(channels, classes));
}

torch::Tensor AuxiliaryHead::forward(const torch::Tensor& level)
{
    return classifier(convs->forward(level));
}

std::shared_ptr<UperNetSwinModel> UperNetSwinModel::from_variant(const std::string& identifier)
{
    if (identifier != upernetSwinVariant)
        throw std::invalid_argument("no UperNet Swin variant '" + identifier + "'");
    const SwinVariant swin { 3, 2, 32, { 2, 2, 2 }, { 2, 4, 8 }, 4, 2 };
    // The constructor is private, which std::make_shared could not call.
    return std::shared_ptr<UperNetSwinModel>(new UperNetSwinModel(swin, 32, 16, 150));
}

UperNetSwinModel::UperNetSwinModel(const SwinVariant& variant, int64_t headChannels_, int64_t auxiliaryChannels_,
                                   int64_t classes)
    : headChannels(headChannels_), auxiliaryChannels(auxiliaryChannels_), auxiliaryLevel(1),
      embedding(variant.embedding), patch(variant.patch)
{
    backbone = register_module("backbone", std::make_shared<SwinBackbone>(variant));
    decode_head = register_module("decode_head", std::make_shared<UperHead>(backbone->widths, headChannels, classes));
    auxiliary_head = register_module("auxiliary_head", std::make_shared<AuxiliaryHead>(backbone->widths[auxiliaryLevel],
                                                                                       auxiliaryChannels, classes));
}

void UperNetSwinModel::replaceClassifiers(int64_t outputs)
{
    // The member and the registered child must change together: forward uses the member, while
    // parameter listing and saving use the registry. The new layers start with fresh weights.
    decode_head->classifier = decode_head->replace_module("classifier", classifierConv(headChannels, outputs));
    auxiliary_head->classifier =
        auxiliary_head->replace_module("classifier", classifierConv(auxiliaryChannels, outputs));
}

void UperNetSwinModel::replacePatchProjection(int64_t inputs)
{
    auto& embed = backbone->patch_embed;
    // Embedding width and patch size stay as built, so the rest of the backbone sees the same
    // shapes; only the input channels change.
    embed->projection = embed->replace_module(
        "projection", torch::nn::Conv2d(torch::nn::Conv2dOptions(inputs, embedding, patch).stride(patch)));
}

SegmentationOutput UperNetSwinModel::forward(const torch::Tensor& image)
{
    const auto whole = backbone->sizeMultiple();
    const auto h = image.size(2), w = image.size(3);
    // The outer modulo turns a full multiple into no padding: for a multiple of 16, height 50 gets
    // 14 rows and height 64 gets 0. Padding goes to the right and bottom, which lets crop keep the
    // top left corner.
    const auto padH = (whole - h % whole) % whole, padW = (whole - w % whole) % whole;
    auto padded = (padH || padW) ? F::pad(image, F::PadFuncOptions({ 0, padW, 0, padH })) : image;
    auto levels = backbone->forward(padded);
    auto crop = [&](const torch::Tensor& map) {
        // Scaled to the padded size before trimming; resizing straight to h x w would squeeze the
        // padding into the result and shift it against the input.
        return resize(map, padded.size(2), padded.size(3)).narrow(2, 0, h).narrow(3, 0, w);
    };
    SegmentationOutput out;
    out.prediction = crop(decode_head->forward(levels));
    if (is_training())
        out.auxiliary = crop(auxiliary_head->forward(levels[auxiliaryLevel]));
    return out;
}
}
