#pragma once

#include <torch/torch.h>

#include <memory>

#include "models/bandsplit/BandMaskHeads.h"
#include "models/common/LayerSequence.h"

namespace pexora::bandit_v2
{
// Front of a band's mask head: normalisation and hidden layer (fully connected,
// activation). Built from the estimators' shared head options
// (BandMaskHeadOptions; see SharedLayers.h for the names).
class MaskHeadBase : public torch::nn::Module
{
public:
    explicit MaskHeadBase(const BandMaskHeadOptions& options);

    const NamedOptions activation_options;
    torch::nn::LayerNorm norm { nullptr };
    std::shared_ptr<LayerSequence> hidden_layer;
    const int64_t band_width;
    const int64_t channel_count;
    const bool complex_valued;
    // Real values per mask value: 2 (real, imaginary) or 1.
    const int64_t part_count;
};

// One band's features (batch x frames x feature_width) to its mask
// (batch x channel_count x band_width x frames), complex when complex_valued.
class MaskHead : public MaskHeadBase
{
public:
    explicit MaskHead(const BandMaskHeadOptions& options);

    // batch x frames x (channel_count x band_width x part_count), channel
    // slowest, part fastest (real first) -> the band mask.
    torch::Tensor reshape_output(const torch::Tensor& y) const;
    torch::Tensor forward(const torch::Tensor& x);

    std::shared_ptr<LayerSequence> output_layer;

private:
    // norm, hidden_layer, output_layer in turn; not registered a second time.
    std::function<torch::Tensor(const torch::Tensor&)> chain;
};
}
