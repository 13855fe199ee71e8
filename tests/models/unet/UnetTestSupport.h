#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"
#include "models/common/SeparationConfig.h"

namespace unet_test
{
// The four model types of the spectrogram U-Nets.
const std::vector<std::string>& modelTypes();

// A tiny configuration of `modelType`: 126-point transform, hop 21, all 64
// bins kept, 2 sub-bands (32 rows), 16-frame chunks, width 4, stems kick and
// snare. Tests edit the tree before building.
YAML::Node tinyConfig(const std::string& modelType);

// Builds through the engine's factory.
pexora::SeparationNetworkPtr build(const std::string& modelType, const YAML::Node& config);

inline constexpr int64_t tinyHop = 21;
inline constexpr int64_t tinyChunk = 315;
}
