#pragma once

#include <torch/torch.h>

#include <memory>
#include <string>
#include <vector>

#include "models/common/LayerSequence.h"
#include "models/unet/SwinBackbone.h"

namespace pexora
{
// UperNet head: pyramid pooling over the deepest map, lateral 1x1 and FPN
// 3x3 convolutions top-down, all levels fused at the finest size, a 1x1
// classifier.
class UperHead : public torch::nn::Module
{
public:
    UperHead(const std::vector<int64_t>& levelWidths, int64_t channels, int64_t classes);
    torch::Tensor forward(const std::vector<torch::Tensor>& levels);

    torch::nn::ModuleList psp_modules;
    std::shared_ptr<LayerSequence> bottleneck;
    torch::nn::ModuleList lateral_convs;
    torch::nn::ModuleList fpn_convs;
    std::shared_ptr<LayerSequence> fpn_bottleneck;
    torch::nn::Conv2d classifier { nullptr };

private:
    std::vector<std::shared_ptr<LayerSequence>> pooled, laterals, fpns;
};

// Auxiliary head on one middle level: a 3x3 convolution and a classifier.
class AuxiliaryHead : public torch::nn::Module
{
public:
    AuxiliaryHead(int64_t in, int64_t channels, int64_t classes);
    torch::Tensor forward(const torch::Tensor& level);

    std::shared_ptr<LayerSequence> convs;
    torch::nn::Conv2d classifier { nullptr };
};

struct SegmentationOutput
{
    torch::Tensor prediction; // (B, classes, H, W), the input's size
    torch::Tensor auxiliary;  // the auxiliary head's map while training, else undefined
};

// UperNet on a Swin backbone, built from one built-in variant.
class UperNetSwinModel : public torch::nn::Module
{
public:
    // The variant identifiers this build knows: only upernetSwinVariant.
    static std::shared_ptr<UperNetSwinModel> from_variant(const std::string& identifier);

    // (B, C, H, W) for any H, W (padded inside to whole windows, cropped back).
    SegmentationOutput forward(const torch::Tensor& image);

    // The three layers a user of the model may replace.
    void replaceClassifiers(int64_t outputs);
    void replacePatchProjection(int64_t inputs);

    std::shared_ptr<SwinBackbone> backbone;
    std::shared_ptr<UperHead> decode_head;
    std::shared_ptr<AuxiliaryHead> auxiliary_head;

    int64_t headChannels;
    int64_t auxiliaryChannels;
    int64_t auxiliaryLevel;
    int64_t embedding;
    int64_t patch;

private:
    UperNetSwinModel(const SwinVariant& variant, int64_t headChannels, int64_t auxiliaryChannels, int64_t classes);
};

inline constexpr const char* upernetSwinVariant = "upernet-swin-micro-window4";
}
