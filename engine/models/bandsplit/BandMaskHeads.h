#pragma once

#include <torch/torch.h>

#include <optional>
#include <string>
#include <utility>

#include "models/common/LayerSequence.h"
#include "models/common/NamedOptions.h"

namespace pexora
{
struct BandMaskHeadOptions
{
    int64_t feature_width = 0;
    int64_t hidden_width = 0;
    int64_t band_bins = 0;
    int64_t channels = 1;
    std::string activation_name = "Tanh";
    std::optional<NamedOptions> activation_options; // absent: none
    bool complex_output = true;
};

// Shared front of a band's mask head: input normalisation and a hidden block
// (linear layer, activation). No forward of its own.
class BandMaskHeadBase : public torch::nn::Module
{
public:
    // Real values per complex mask value, and the gating layer's shrink factor.
    static constexpr int64_t pair_factor = 2;

    explicit BandMaskHeadBase(const BandMaskHeadOptions& options);

    const NamedOptions activation_options;
    torch::nn::LayerNorm input_layer { nullptr };
    std::shared_ptr<LayerSequence> hidden_block;
    const int64_t band_bins;
    const int64_t channels;
    const bool complex_output;
    const int64_t part_count;
    const int64_t gate_factor = pair_factor;

protected:
    std::shared_ptr<LayerSequence> makeOutputBlock(int64_t hidden_width) const;
};

// Maps one band's features (batch x frames x feature_width) to the band's mask
// (batch x channels x band_bins x frames), complex when complex_output.
class BandMaskHead : public BandMaskHeadBase
{
public:
    explicit BandMaskHead(const BandMaskHeadOptions& options);

    // batch x frames x (channels x band_bins x part_count), channel slowest,
    // part fastest (real first) -> the band mask.
    torch::Tensor reshape_output(const torch::Tensor& x) const;
    torch::Tensor forward(const torch::Tensor& x);

    std::shared_ptr<LayerSequence> output_block;
};

// Two masks from the same hidden features, each with its own output block.
class BandDualMaskHead : public BandMaskHead
{
public:
    explicit BandDualMaskHead(const BandMaskHeadOptions& options);

    std::pair<torch::Tensor, torch::Tensor> forward(const torch::Tensor& x);

    std::shared_ptr<LayerSequence> second_output_block;
};
}
