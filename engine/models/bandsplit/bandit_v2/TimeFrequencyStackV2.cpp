/*
 * Models band features with recurrent blocks that each work along the third axis, whichever that
 * currently is. To reach the other axis, bands and frames are swapped around a block, either by
 * swap layers in one long chain or by transposes inside forward. Every block returns its input's
 * shape, which is what lets blocks be stacked, swapped and summed freely.
 */
#include "models/bandsplit/bandit_v2/TimeFrequencyStackV2.h"

#include <stdexcept>

namespace pexora::bandit_v2
{
namespace
{
constexpr int64_t bandsAxis = 1;
constexpr int64_t framesAxis = 2;

// Runs from the initialiser of with_norm, the first member, so unsupported flags are refused
// before any layer is built.
bool checkedFlags(bool with_residual, bool with_norm)
{
    if (!with_norm)
        throw std::invalid_argument("ResidualSequenceBlock: with_norm must be true");
    if (!with_residual)
        throw std::invalid_argument("ResidualSequenceBlock: with_residual must be true");
    return with_norm;
}
}

ResidualSequenceBlock::ResidualSequenceBlock(int64_t feature_width, int64_t hidden_width, bool both_directions,
                                             const std::string& recurrent_kind, bool with_residual_, bool with_norm_)
    : with_norm(checkedFlags(with_residual_, with_norm_)), with_residual(with_residual_)
{
    norm = register_module("norm", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ feature_width })));
    recurrent = makeRecurrentLayer(recurrent_kind, feature_width, hidden_width, both_directions);
    register_module("recurrent", recurrent.module);
    // Running both ways doubles the recurrent output: a hidden width of 256 gives 512 values,
    // projected back to feature_width so that the input can be added.
    projection =
        register_module("projection", torch::nn::Linear(hidden_width * (both_directions ? 2 : 1), feature_width));
}

torch::Tensor ResidualSequenceBlock::forward(const torch::Tensor& x)
{
    if (x.dim() != 4)
        throw std::invalid_argument("ResidualSequenceBlock: expected 4 axes (batch, outer, steps, features), got "
                                    + std::to_string(x.dim()));
    auto y = norm(x);
    const auto batch = y.size(0), outer = y.size(1), steps = y.size(2), features = y.size(3);
    // Folds outer into batch so each outer position is a sequence of its own: 2 x 64 x 100 x 128
    // becomes 128 sequences of 100 steps. The last axis comes back with the recurrent output
    // width, hence the -1.
    y = recurrent.run(y.reshape({ batch * outer, steps, features })).reshape({ batch, outer, steps, -1 });
    return projection(y) + x;
}

AxisSwap::AxisSwap(int64_t first_axis_, int64_t second_axis_) : first_axis(first_axis_), second_axis(second_axis_) {}

torch::Tensor AxisSwap::forward(const torch::Tensor& x)
{
    // Gives a view without copying; applying the same swap twice restores the order.
    return x.transpose(first_axis, second_axis);
}

TimeFrequencyStackV2::TimeFrequencyStackV2(int64_t layer_count_, int64_t feature_width, int64_t hidden_width,
                                           bool both_directions, const std::string& recurrent_kind, bool parallel_axes_)
    : layer_count(layer_count_), parallel_axes(parallel_axes_)
{
    // Makes a new block on each call, so no two positions share weights.
    auto block = [&] {
        return std::make_shared<ResidualSequenceBlock>(feature_width, hidden_width, both_directions, recurrent_kind);
    };
    if (parallel_axes)
    {
        torch::nn::ModuleList list;
        for (int64_t i = 0; i < layer_count; ++i)
        {
            auto frames = block();
            auto bands = block();
            torch::nn::ModuleList pair;
            pair->push_back(frames);
            pair->push_back(bands);
            list->push_back(pair);
            // Typed handles to the same blocks that the module list registers, for forward to call
            // directly.
            pairs.emplace_back(frames, bands);
        }
        layers = register_module("layers", list.ptr());
    }
    else
    {
        chain = std::make_shared<LayerSequence>();
        // Two blocks per layer, each followed by a swap: 4 layers give 8 blocks and 8 swaps. The
        // even number of swaps returns the axes to their input order.
        for (int64_t i = 0; i < 2 * layer_count; ++i)
        {
            chain->append(block());
            chain->append(std::make_shared<AxisSwap>(bandsAxis, framesAxis));
        }
        layers = register_module("layers", chain);
    }
}

torch::Tensor TimeFrequencyStackV2::forward(const torch::Tensor& input)
{
    if (!parallel_axes)
        return chain->forward(input);
    auto z = input;
    // Both blocks read the z from before the assignment. As each adds its own input, the sum
    // carries z twice.
    for (auto& [frames, bands] : pairs)
        z = frames->forward(z) + bands->forward(z.transpose(bandsAxis, framesAxis)).transpose(bandsAxis, framesAxis);
    return z;
}
}
