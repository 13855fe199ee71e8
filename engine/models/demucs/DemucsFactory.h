#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"
#include "models/demucs/Demucs4htModel.h"
#include "models/demucs/SmallDemucsModels.h"
#include "models/common/SeparationConfig.h"

namespace pexora
{
// The values of `model_kind`, in the kind table's order.
namespace demucs_kinds
{
inline constexpr const char* waveform = "waveform_demucs";
inline constexpr const char* spectral = "spectral_demucs";
inline constexpr const char* hybridTransformer = "htdemucs";
}

// What every kind receives from the training section.
struct DemucsTrainingValues
{
    std::vector<std::string> stem_names;
    int64_t audio_channel_count = 0;
    int64_t sample_rate = 0;
    ExactRatio segment_length;
};

// Reads a kind's options section (every key must name an option, each value
// must have the option's type) on top of the training values.
Demucs4htOptions readDemucs4htOptions(const YAML::Node& section, const DemucsTrainingValues& training);
SmallDemucsOptions readSmallDemucsOptions(const YAML::Node& section, const DemucsTrainingValues& training,
                                          const std::string& kind);

// Builds the Demucs-family network that `model_kind` names, from the training
// section's stem list, channel count, sample rate and segment length and the
// options section named by `model_kind`. The training values are read first.
SeparationNetworkPtr get_model(const SeparationConfig& config);
}
