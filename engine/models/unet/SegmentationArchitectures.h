#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/common/LayerSequence.h"

namespace pexora
{
// Named construction settings, in the order given; a name may occur only once.
using NamedSettings = std::vector<std::pair<std::string, YAML::Node>>;

// The settings every architecture takes besides those of its options section.
namespace architecture_settings
{
inline constexpr const char* encoder = "architecture_setting";         // the encoder's name
inline constexpr const char* pretrainedWeights = "pretrained_weights"; // always none: nothing is downloaded
inline constexpr const char* inputChannels = "input_channels";
inline constexpr const char* outputChannels = "output_channels";
}

// Convolution (no bias), batch or group normalisation, ReLU; padding keeps
// the size at stride 1.
std::shared_ptr<LayerSequence> convNormAct(int64_t in, int64_t out, int64_t kernel, bool groupNorm, int64_t stride = 1,
                                           int64_t dilation = 1);

// The one encoder there is: strided convolutions halving the map per level.
inline constexpr const char* smallConvEncoderName = "small_conv";

// How a decoder turns the encoder's levels into a map at the input's size.
struct DecoderDesign
{
    enum class Context
    {
        None,
        PyramidPooling,
        AtrousPyramid
    };
    enum class Skips
    {
        None,
        Concat,
        Add,
        Dense,
        FinestOnly
    };
    Context context = Context::None;
    Skips skips = Skips::Concat;
    bool channelGate = false;  // re-weights each step's channels by their mean
    bool sumAllLevels = false; // the result sums every step's output
    bool groupNorm = false;    // group normalisation in place of batch normalisation
};

// The settings an options section may give, with their defaults.
struct ArchitectureOptions
{
    int64_t encoder_depth = 3;
    int64_t encoder_width = 16;
    int64_t decoder_width = 16;

    // The widths the settings allow: the deepest level's width stays within this.
    static constexpr int64_t maxWidth = int64_t(1) << 14;
    static constexpr int64_t maxDepth = 16;
    // Each level's width, full size first.
    std::vector<int64_t> levelWidths() const;
};

class SmallConvEncoder : public torch::nn::Module
{
public:
    SmallConvEncoder(int64_t in, const ArchitectureOptions& options, bool groupNorm);
    // One map per level, full size first, each level half the size of the one before.
    std::vector<torch::Tensor> forward(const torch::Tensor& x);

    torch::nn::ModuleList stages;
    std::vector<int64_t> widths;

private:
    std::vector<std::shared_ptr<LayerSequence>> stageList;
};

class DecoderStep : public torch::nn::Module
{
public:
    std::shared_ptr<LayerSequence> lateral; // Add skips: the level's features to the decoder width
    std::shared_ptr<LayerSequence> block;
    std::shared_ptr<LayerSequence> gate;
};

class FeatureDecoder : public torch::nn::Module
{
public:
    FeatureDecoder(const DecoderDesign& design, const std::vector<int64_t>& levelWidths, int64_t width);
    torch::Tensor forward(const std::vector<torch::Tensor>& levels);

    torch::nn::AnyModule context; // the deepest level to the decoder width
    torch::nn::ModuleList steps;

private:
    DecoderDesign design;
    std::vector<std::shared_ptr<DecoderStep>> stepList;
};

// Encoder, decoder and a 1x1 head: (B, input, H, W) -> (B, output, H, W) for any
// H and W (padded inside to whole levels, cropped back).
class SegmentationArchitecture : public torch::nn::Module
{
public:
    SegmentationArchitecture(const DecoderDesign& design, int64_t in, int64_t out, const ArchitectureOptions& options);
    torch::Tensor forward(const torch::Tensor& x);

    std::shared_ptr<SmallConvEncoder> encoder;
    std::shared_ptr<FeatureDecoder> decoder;
    torch::nn::Conv2d segmentation_head { nullptr };

private:
    int64_t depth;
};

// Nine architecture kinds by kind text.
class ArchitectureRegistry
{
public:
    explicit ArchitectureRegistry(bool groupNorm);

    const std::vector<std::string>& kinds() const { return kindTexts; }
    bool knows(const std::string& kind) const;
    // Builds `kind` from named settings as a keyword constructor would:
    // unknown, repeated or mistyped settings throw std::invalid_argument naming them.
    // `check` sees the options, with every size in its range, before any layer is built.
    std::shared_ptr<SegmentationArchitecture>
    build(const std::string& kind, const NamedSettings& settings,
          const std::function<void(const ArchitectureOptions&)>& check = {}) const;

private:
    std::vector<std::string> kindTexts;
    std::vector<DecoderDesign> designs;
};

// The first package's architectures (batch-normalised) and the second's
// (group-normalised), under the same kind texts.
const ArchitectureRegistry& firstArchitecturePackage();
const ArchitectureRegistry& secondArchitecturePackage();

// The top-level options section of a kind.
std::string architectureSectionName(const std::string& kind);
}
