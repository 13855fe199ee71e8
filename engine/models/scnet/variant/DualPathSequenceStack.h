#pragma once

#include <torch/torch.h>

#include <optional>

#include "models/scnet/variant/DualPathSequenceBlocks.h"
#include "models/scnet/variant/RealFftLayer.h"

namespace pexora
{
struct DualPathStackOptions
{
    int64_t num_layers = 0;
    int64_t input_dim = 0;
    int64_t hidden_dim = 0;
    bool use_external_block = false;
    int64_t external_option_1 = 0;
    int64_t external_option_2 = 0;
    int64_t external_option_3 = 0;
    // The outside sequence layer that use_external_block asks for. This engine
    // ships none, so without one the option is refused.
    std::optional<ExternalSequenceLayerClass> external_layer {};
};

// The second SCNet's separation core on (B, F, T, C): num_layers layers, each
// a block along time, a block across the bands and a RealFftLayer, into the
// spectrum on odd layers (counted from 1) and back on even ones.
class DualPathSequenceStack : public torch::nn::Module
{
public:
    explicit DualPathSequenceStack(const DualPathStackOptions& options);

    torch::Tensor forward(torch::Tensor x);

    torch::nn::ModuleList dual_path_layers;

private:
    torch::Tensor runBlock(const std::shared_ptr<torch::nn::Module>& block, const torch::Tensor& x) const;
};
}
