#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "models/common/SeparationNetwork.h"
#include "service/ModelFactory.h"
#include "models/common/ModelTypes.h"
#include "models/common/SeparationConfig.h"

namespace pexora::demucs_test
{
inline double maxDifference(const torch::Tensor& a, const torch::Tensor& b)
{
    return (a - b).abs().max().item<double>();
}

// A small hybrid network, stems kick and snare, stereo, 100 samples per
// second and 1 s segments: 64-point transform (hop 16, 32 bins), kernel 8,
// stride 4. Level 0 is a frequency level (32 -> 8 rows), level 1 the last
// frequency level (kernel 8: where the branches meet, 4^2 = hop), level 2 a
// time-only level; width 8 without growth, a one-layer transformer of 2 heads.
// Tests edit the tree before building.
inline YAML::Node tinyConfig(const std::string& kind = "htdemucs")
{
    auto root = YAML::Load(R"(
training:
  instruments: [kick, snare]
  channels: 2
  samplerate: 100
  segment: 1
  use_amp: false
inference:
  batch_size: 1
  num_overlap: 2
)");
    root["model_kind"] = kind;
    if (kind == "htdemucs")
        root[kind] = YAML::Load(R"(
fft_size: 64
level_count: 3
first_level_width: 8
width_growth: 1
level_kernel_size: 8
level_stride: 4
transformer_layer_count: 1
transformer_option_04: 2
)");
    else
        root[kind] = YAML::Load("{level_count: 2, first_level_width: 4, fft_size: 64}");
    if (kind == "waveform_demucs")
        root[kind].remove("fft_size");
    return root;
}

inline SeparationNetworkPtr build(const YAML::Node& config)
{
    return get_model_from_config(model_types::demucs, SeparationConfig(YAML::Clone(config))).first;
}
}
