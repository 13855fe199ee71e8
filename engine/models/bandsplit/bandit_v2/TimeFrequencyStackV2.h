#pragma once

#include <torch/torch.h>

#include <memory>
#include <string>
#include <vector>

#include "models/bandsplit/bandit_v2/SharedLayers.h"
#include "models/common/LayerSequence.h"
#include "models/common/RecurrentLayer.h"

namespace pexora::bandit_v2
{
// One residual recurrent pass along the third axis of (batch, outer, steps,
// features): normalise, one recurrent call over all batch x outer sequences,
// project back to feature_width, add the input.
class ResidualSequenceBlock : public torch::nn::Module
{
public:
    // with_residual and with_norm must be true; recurrent_kind is a recurrent
    // layer class name ("LSTM", "GRU", "RNN"), matched exactly.
    ResidualSequenceBlock(int64_t feature_width, int64_t hidden_width, bool both_directions,
                          const std::string& recurrent_kind, bool with_residual = true, bool with_norm = true);

    torch::Tensor forward(const torch::Tensor& x);

    const bool with_norm;
    torch::nn::LayerNorm norm { nullptr };
    RecurrentLayer recurrent;
    torch::nn::Linear projection { nullptr };
    const bool with_residual;
};

// Exchanges two axes.
class AxisSwap : public torch::nn::Module
{
public:
    AxisSwap(int64_t first_axis, int64_t second_axis);

    torch::Tensor forward(const torch::Tensor& x);

    const int64_t first_axis;
    const int64_t second_axis;
};

// Models band features (batch x bands x frames x features) across frames and
// across bands, returning the same shape. Sequential (the default): a chain of
// block along frames, swap, block along bands, swap, per layer. Parallel: per
// layer one block along frames and one along bands on the same input, summed.
class TimeFrequencyStackV2 : public TfModuleBase
{
public:
    TimeFrequencyStackV2(int64_t layer_count, int64_t feature_width, int64_t hidden_width, bool both_directions,
                         const std::string& recurrent_kind, bool parallel_axes = false);

    torch::Tensor forward(const torch::Tensor& z) override;

    const int64_t layer_count;
    // Sequential: a LayerSequence; parallel: a ModuleList of [frames, bands] pairs.
    std::shared_ptr<torch::nn::Module> layers;
    const bool parallel_axes;

private:
    std::vector<std::pair<std::shared_ptr<ResidualSequenceBlock>, std::shared_ptr<ResidualSequenceBlock>>> pairs;
    std::shared_ptr<LayerSequence> chain;
};
}
