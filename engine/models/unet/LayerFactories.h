#pragma once

#include <torch/torch.h>

#include <functional>
#include <string>

namespace pexora
{
// Kind texts of the configuration's normalisation_kind and activation_kind.
namespace layer_kinds
{
inline constexpr const char* batchNorm = "BatchNorm";
inline constexpr const char* instanceNorm = "InstanceNorm";
inline constexpr const char* groupNorm = "GroupNorm"; // followed (or preceded) by the group count
inline constexpr const char* gelu = "gelu";
inline constexpr const char* relu = "relu";
inline constexpr const char* elu = "elu"; // followed by alpha, e.g. "elu0.5"
}

// Builds a fresh normalisation layer for a channel count; the kind text is
// examined on every call, so a bad group count surfaces at the first layer.
using NormFactory = std::function<torch::nn::AnyModule(int64_t channels)>;

// Never fails: a text naming no normalisation gives pass-through layers.
NormFactory get_norm(const std::string& kind);

// One parameter-free activation layer; the same object may sit at many
// positions. Throws std::invalid_argument naming the text it cannot read.
torch::nn::AnyModule get_act(const std::string& kind);
}
