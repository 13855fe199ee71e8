/*
 * Builds convolutional encoder-decoder networks whose decoders differ by a DecoderDesign value
 * rather than by class. A registry maps a kind text to a design, checks the named settings and
 * only then constructs the network. In a forward pass the input is padded, the encoder returns one
 * map per level, a context module brings the deepest to the decoder width, and the decoder steps
 * work back to full size before a 1x1 head and a crop. The decoder's constructor and its forward
 * pass switch on the same skip kind, so the channel counts computed in one must match the
 * concatenations made in the other.
 */
#include "models/unet/SegmentationArchitectures.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace pexora
{
namespace
{
namespace F = torch::nn::functional;
}

// For an odd kernel the padding offsets the dilated extent: kernel 3 with dilation 2 spans 5 cells
// and pads 2, so 32 rows stay 32. With stride 2 and dilation 1 the same kernel turns 32 rows into
// 16. The convolution needs no bias because the normalisation after it has its own learned offset.
std::shared_ptr<LayerSequence> convNormAct(int64_t in, int64_t out, int64_t kernel, bool groupNorm, int64_t stride,
                                           int64_t dilation)
{
    auto s = std::make_shared<LayerSequence>();
    s->appendHolder(torch::nn::Conv2d(torch::nn::Conv2dOptions(in, out, kernel)
                                          .stride(stride)
                                          .padding(dilation * (kernel / 2))
                                          .dilation(dilation)
                                          .bias(false)));
    // GroupNorm requires the channel count to be a multiple of the group count, so a width such as
    // 6 falls back to a single group.
    if (groupNorm)
        s->appendHolder(torch::nn::GroupNorm(torch::nn::GroupNormOptions(out % 4 == 0 ? 4 : 1, out)));
    else
        s->appendHolder(torch::nn::BatchNorm2d(out));
    s->appendHolder(torch::nn::ReLU());
    return s;
}

namespace
{
// Only height and width follow `like`; channels stay as they are. A map that already has the size
// is returned as the same tensor, without a copy.
torch::Tensor resizeTo(const torch::Tensor& x, const torch::Tensor& like)
{
    const std::vector<int64_t> size { like.size(2), like.size(3) };
    if (x.size(2) == size[0] && x.size(3) == size[1])
        return x;
    return F::interpolate(x, F::InterpolateFuncOptions().size(size).mode(torch::kNearest));
}

// Pools the map to a few grid sizes, brings each back and mixes them with it.
class PyramidPooling : public torch::nn::Module
{
public:
    PyramidPooling(int64_t in, int64_t width, bool groupNorm)
    {
        branches = register_module("branches", torch::nn::ModuleList());
        for (size_t i = 0; i < gridSizes.size(); ++i)
        {
            // Each branch is held twice: the ModuleList registers its parameters, and branchList
            // keeps the concrete type so that forward can be called directly.
            branchList.push_back(convNormAct(in, width, 1, groupNorm));
            branches->push_back(branchList.back());
        }
        // The input map is concatenated with the branches, hence the extra `in`: 128 input
        // channels and width 16 give 128 + 3 * 16 = 176.
        fuse = register_module("fuse",
                               convNormAct(in + width * static_cast<int64_t>(gridSizes.size()), width, 1, groupNorm));
    }
    torch::Tensor forward(const torch::Tensor& x)
    {
        std::vector<torch::Tensor> parts { x };
        // Each branch averages the map down to a g x g grid, convolves that and stretches it back
        // to the size of x, since torch::cat needs equal heights and widths.
        for (size_t i = 0; i < gridSizes.size(); ++i)
            parts.push_back(resizeTo(
                branchList[i]->forward(F::adaptive_avg_pool2d(x, F::AdaptiveAvgPool2dFuncOptions(gridSizes[i]))), x));
        return fuse->forward(torch::cat(parts, 1));
    }

    torch::nn::ModuleList branches;
    std::shared_ptr<LayerSequence> fuse;

private:
    const std::vector<int64_t> gridSizes { 1, 2, 4 };
    std::vector<std::shared_ptr<LayerSequence>> branchList;
};

// Parallel dilated convolutions see the map at several spacings.
class AtrousPyramid : public torch::nn::Module
{
public:
    AtrousPyramid(int64_t in, int64_t width, bool groupNorm)
    {
        branches = register_module("branches", torch::nn::ModuleList());
        for (auto d : dilations)
        {
            // Dilation has no effect on a 1x1 kernel, so spacing 1 becomes a plain pointwise
            // branch. The 3x3 branches pad by their dilation, so all outputs keep the input's size
            // and can be concatenated without resizing.
            branchList.push_back(convNormAct(in, width, d == 1 ? 1 : 3, groupNorm, 1, d));
            branches->push_back(branchList.back());
        }
        fuse =
            register_module("fuse", convNormAct(width * static_cast<int64_t>(dilations.size()), width, 1, groupNorm));
    }
    torch::Tensor forward(const torch::Tensor& x)
    {
        std::vector<torch::Tensor> parts;
        for (auto& b : branchList)
            parts.push_back(b->forward(x));
        return fuse->forward(torch::cat(parts, 1));
    }

    torch::nn::ModuleList branches;
    std::shared_ptr<LayerSequence> fuse;

private:
    const std::vector<int64_t> dilations { 1, 2, 4 };
    std::vector<std::shared_ptr<LayerSequence>> branchList;
};

// Both bounds are inclusive. A value that yaml-cpp cannot convert, null included, is reported
// under the setting's name instead of surfacing as a YAML exception.
int64_t settingInteger(const std::string& name, const YAML::Node& value, int64_t least,
                       int64_t most = ArchitectureOptions::maxWidth)
{
    int64_t v = 0;
    try
    {
        v = value.as<int64_t>();
    }
    catch (const YAML::Exception&)
    {
        throw std::invalid_argument("architecture setting '" + name + "' must be an integer");
    }
    if (v < least || v > most)
        throw std::invalid_argument("architecture setting '" + name + "' must lie between " + std::to_string(least)
                                    + " and " + std::to_string(most) + ", got " + std::to_string(v));
    return v;
}
}

// Gives encoder_depth + 1 entries, 16, 32, 64, 128 for the defaults. SmallConvEncoder derives its
// own widths by the same doubling, so the two must change together for a size estimate made from
// this list to stay true.
std::vector<int64_t> ArchitectureOptions::levelWidths() const
{
    std::vector<int64_t> widths { encoder_width };
    for (int64_t level = 1; level <= encoder_depth; ++level)
        widths.push_back(widths.back() * 2);
    return widths;
}

SmallConvEncoder::SmallConvEncoder(int64_t in, const ArchitectureOptions& options, bool groupNorm)
{
    stages = register_module("stages", torch::nn::ModuleList());
    int64_t width = options.encoder_width;
    stageList.push_back(convNormAct(in, width, 3, groupNorm));
    widths.push_back(width);
    for (int64_t level = 1; level <= options.encoder_depth; ++level)
    {
        // Stride 2 halves the map while the width doubles; the refining convolution then works at
        // the new size. Both sit in one sequence, so that a stage yields exactly one level.
        auto stage = convNormAct(width, width * 2, 3, groupNorm, 2);
        width *= 2;
        auto refine = convNormAct(width, width, 3, groupNorm);
        stage->append(refine);
        stageList.push_back(stage);
        widths.push_back(width);
    }
    for (auto& s : stageList)
        stages->push_back(s);
}

// Each stage feeds the next, and every intermediate map is kept as a skip source. Index i here
// corresponds to widths[i], which the decoder relies on.
std::vector<torch::Tensor> SmallConvEncoder::forward(const torch::Tensor& x)
{
    std::vector<torch::Tensor> levels;
    auto y = x;
    for (auto& stage : stageList)
    {
        y = stage->forward(y);
        levels.push_back(y);
    }
    return levels;
}

FeatureDecoder::FeatureDecoder(const DecoderDesign& design_, const std::vector<int64_t>& levelWidths, int64_t width)
    : design(design_)
{
    using Context = DecoderDesign::Context;
    using Skips = DecoderDesign::Skips;
    const auto deepest = levelWidths.back();
    if (design.context == Context::PyramidPooling)
        context = torch::nn::AnyModule(std::make_shared<PyramidPooling>(deepest, width, design.groupNorm));
    else if (design.context == Context::AtrousPyramid)
        context = torch::nn::AnyModule(std::make_shared<AtrousPyramid>(deepest, width, design.groupNorm));
    else
        context = torch::nn::AnyModule(convNormAct(deepest, width, 1, design.groupNorm));
    register_module("context", context.ptr());

    steps = register_module("steps", torch::nn::ModuleList());
    // Steps run from the second deepest level to the finest; the deepest is already consumed by
    // the context. Four levels give steps for levels 2, 1 and 0, in the order forward walks them.
    for (auto level = static_cast<int64_t>(levelWidths.size()) - 2; level >= 0; --level)
    {
        auto step = std::make_shared<DecoderStep>();
        // `in` starts with the width of the running map and grows by whatever forward
        // concatenates. Add and None leave it unchanged, because a sum or a missing skip brings no
        // channels.
        int64_t in = width;
        const bool finest = level == 0;
        switch (design.skips)
        {
            case Skips::Concat: in += levelWidths[level]; break;
            case Skips::Dense:
                // A dense step takes its own level and all deeper ones: with level widths 16, 32,
                // 64, 128 and decoder width 16, level 1 gets 16 + 32 + 64 + 128 = 240 channels.
                for (size_t j = level; j < levelWidths.size(); ++j)
                    in += levelWidths[j];
                break;
            case Skips::FinestOnly: in += finest ? levelWidths[level] : 0; break;
            case Skips::Add:
                // A sum needs equal channel counts, so a 1x1 convolution first brings the skip to
                // the decoder width.
                step->lateral =
                    step->register_module("lateral", convNormAct(levelWidths[level], width, 1, design.groupNorm));
                break;
            case Skips::None: break;
        }
        step->block = step->register_module("block", convNormAct(in, width, 3, design.groupNorm));
        if (design.channelGate)
        {
            // The gate is created only for designs that ask for it; otherwise the pointer stays
            // null, and forward uses that as its test.
            step->gate = step->register_module("gate", std::make_shared<LayerSequence>());
            step->gate->appendHolder(torch::nn::Conv2d(torch::nn::Conv2dOptions(width, width, 1)));
            step->gate->appendHolder(torch::nn::Sigmoid());
        }
        stepList.push_back(step);
        steps->push_back(step);
    }
}

torch::Tensor FeatureDecoder::forward(const std::vector<torch::Tensor>& levels)
{
    using Skips = DecoderDesign::Skips;
    auto y = context.forward(levels.back());
    std::vector<torch::Tensor> outputs { y };
    // The level index must fall in step with stepList, which the constructor filled from the same
    // starting level.
    auto level = static_cast<int64_t>(levels.size()) - 2;
    for (auto& step : stepList)
    {
        const auto& skip = levels[level];
        // Upsampling to the skip's size comes before the switch, because both concatenating and
        // adding need matching maps. It also happens for designs without skips, which take only
        // the size from the encoder level.
        y = resizeTo(y, skip);
        switch (design.skips)
        {
            case Skips::Concat: y = torch::cat({ y, skip }, 1); break;
            case Skips::Dense:
            {
                std::vector<torch::Tensor> parts { y };
                // The order of the parts fixes which block weights meet which level: the running
                // map first, then from the current level to the deepest.
                for (size_t j = level; j < levels.size(); ++j)
                    parts.push_back(resizeTo(levels[j], skip));
                y = torch::cat(parts, 1);
                break;
            }
            case Skips::FinestOnly:
                if (level == 0)
                    y = torch::cat({ y, skip }, 1);
                break;
            case Skips::Add: y = y + step->lateral->forward(skip); break;
            case Skips::None: break;
        }
        y = step->block->forward(y);
        // The mean over height and width has shape (B, width, 1, 1), so the sigmoid yields one
        // factor between 0 and 1 per channel, broadcast over the whole map.
        if (step->gate)
            y = y * step->gate->forward(y.mean({ 2, 3 }, /*keepdim=*/true));
        outputs.push_back(y);
        --level;
    }
    // y already is the last output, so the loop stops before it to avoid counting it twice. Adding
    // works because the context and each block give the same width; only the sizes need adapting.
    if (design.sumAllLevels)
        for (size_t i = 0; i + 1 < outputs.size(); ++i)
            y = y + resizeTo(outputs[i], y);
    return y;
}

SegmentationArchitecture::SegmentationArchitecture(const DecoderDesign& design, int64_t in, int64_t out,
                                                   const ArchitectureOptions& options)
    : depth(options.encoder_depth)
{
    // The encoder has to exist first, since the decoder is sized from encoder->widths.
    encoder = register_module("encoder", std::make_shared<SmallConvEncoder>(in, options, design.groupNorm));
    decoder =
        register_module("decoder", std::make_shared<FeatureDecoder>(design, encoder->widths, options.decoder_width));
    segmentation_head = register_module("segmentation_head",
                                        torch::nn::Conv2d(torch::nn::Conv2dOptions(options.decoder_width, out, 1)));
}

torch::Tensor SegmentationArchitecture::forward(const torch::Tensor& x)
{
    // Each level halves the map once, so sizes are padded to a multiple of 2^depth. At depth 3,
    // 1001 rows get (8 - 1) % 8 = 7 more, while 1000 rows get none thanks to the outer modulo.
    const int64_t whole = int64_t { 1 } << depth;
    const auto h = x.size(2), w = x.size(3);
    const auto padH = (whole - h % whole) % whole, padW = (whole - w % whole) % whole;
    // F::pad takes its pairs from the last dimension backwards, so width comes before height.
    // Padding goes only at the right and bottom, which lets the crop below start at index 0.
    auto padded = (padH || padW) ? F::pad(x, F::PadFuncOptions({ 0, padW, 0, padH })) : x;
    auto y = segmentation_head(decoder->forward(encoder->forward(padded)));
    return y.narrow(2, 0, h).narrow(3, 0, w);
}

ArchitectureRegistry::ArchitectureRegistry(bool groupNorm)
{
    using C = DecoderDesign::Context;
    using S = DecoderDesign::Skips;
    // The columns are context, skips, channelGate and sumAllLevels. groupNorm is left at its
    // default here and set for the whole registry in the loop below.
    const std::vector<std::pair<std::string, DecoderDesign>> table {
        { "unet", { C::None, S::Concat, false, false } },
        { "unet_plus_plus", { C::None, S::Dense, false, false } },
        { "ma_net", { C::None, S::Concat, true, false } },
        { "link_net", { C::None, S::Add, false, false } },
        { "fpn", { C::None, S::Add, false, true } },
        { "psp_net", { C::PyramidPooling, S::None, false, false } },
        { "deeplab_v3", { C::AtrousPyramid, S::None, false, false } },
        { "deeplab_v3_plus", { C::AtrousPyramid, S::FinestOnly, false, false } },
        { "pan", { C::PyramidPooling, S::Add, true, false } },
    };
    // The binding copies each entry, so setting groupNorm leaves the const table alone. kindTexts
    // and designs grow together, and build relies on equal positions in both.
    for (auto [kind, design] : table)
    {
        design.groupNorm = groupNorm;
        kindTexts.push_back(kind);
        designs.push_back(design);
    }
}

bool ArchitectureRegistry::knows(const std::string& kind) const
{
    return std::find(kindTexts.begin(), kindTexts.end(), kind) != kindTexts.end();
}

std::shared_ptr<SegmentationArchitecture>
ArchitectureRegistry::build(const std::string& kind, const NamedSettings& settings,
                            const std::function<void(const ArchitectureOptions&)>& check) const
{
    const auto found = std::find(kindTexts.begin(), kindTexts.end(), kind);
    if (found == kindTexts.end())
        throw std::invalid_argument("no segmentation architecture '" + kind + "'");
    std::map<std::string, YAML::Node> given;
    // Repeats are caught while filling the map, including an options section that names a setting
    // the caller has already supplied.
    for (const auto& [name, value] : settings)
        if (!given.emplace(name, value).second)
            throw std::invalid_argument("architecture '" + kind + "' got the setting '" + name + "' twice");
    // Taking a setting removes it from `given`, so whatever remains after all known names have
    // been taken is unknown and gets refused.
    auto take = [&](const std::string& name) -> std::optional<YAML::Node> {
        auto it = given.find(name);
        if (it == given.end())
            return std::nullopt;
        auto v = it->second;
        given.erase(it);
        return v;
    };
    auto required = [&](const std::string& name) {
        auto v = take(name);
        if (!v)
            throw std::invalid_argument("architecture '" + kind + "' needs the setting '" + name + "'");
        return *v;
    };
    namespace s = architecture_settings;
    const auto encoder = required(s::encoder);
    if (!encoder.IsScalar() || encoder.as<std::string>() != smallConvEncoderName)
        throw std::invalid_argument(std::string("architecture setting '") + s::encoder + "' must name the encoder '"
                                    + smallConvEncoderName + "'");
    // Absent and null both mean no weights; any other value is refused.
    if (auto weights = take(s::pretrainedWeights); weights && !weights->IsNull())
        throw std::invalid_argument(std::string("architecture setting '") + s::pretrainedWeights
                                    + "': no pretrained weights are available");
    const auto in = settingInteger(s::inputChannels, required(s::inputChannels), 1);
    const auto out = settingInteger(s::outputChannels, required(s::outputChannels), 1);
    ArchitectureOptions options;
    if (auto v = take("encoder_depth"))
        options.encoder_depth = settingInteger("encoder_depth", *v, 1, ArchitectureOptions::maxDepth);
    if (auto v = take("encoder_width"))
        options.encoder_width = settingInteger("encoder_width", *v, 1);
    if (auto v = take("decoder_width"))
        options.decoder_width = settingInteger("decoder_width", *v, 1);
    if (!given.empty())
        throw std::invalid_argument("architecture '" + kind + "' has no setting '" + given.begin()->first + "'");
    // The shift binds tighter than the comparison. Width 16 at depth 10 gives 16384 and passes,
    // depth 11 gives 32768 and fails. The earlier range checks cap the shifted value at 2^14 *
    // 2^16 = 2^30, so it cannot overflow.
    if (options.encoder_width << options.encoder_depth > ArchitectureOptions::maxWidth)
        throw std::invalid_argument("architecture settings 'encoder_width' " + std::to_string(options.encoder_width)
                                    + " doubled 'encoder_depth' " + std::to_string(options.encoder_depth)
                                    + " times pass the width of " + std::to_string(ArchitectureOptions::maxWidth));
    // Running the callback here lets it throw before any layer memory is allocated; an empty
    // function is skipped.
    if (check)
        check(options);
    return std::make_shared<SegmentationArchitecture>(designs[found - kindTexts.begin()], in, out, options);
}

const ArchitectureRegistry& firstArchitecturePackage()
{
    // The registry is built on the first call and lives until the program ends, so the returned
    // reference may be kept.
    static const ArchitectureRegistry registry(false);
    return registry;
}

const ArchitectureRegistry& secondArchitecturePackage()
{
    static const ArchitectureRegistry registry(true);
    return registry;
}

std::string architectureSectionName(const std::string& kind)
{
    return kind + "_options";
}
}
