#pragma once

#include <yaml-cpp/yaml.h>

#include <string>

#include "models/common/SeparationNetwork.h"

namespace scnet_test
{
// A tiny configuration of "scnet" or "scnet_variant": 64-point transform,
// hop 16, levels of 4, 8 and 16 channels, two stems (kick, snare) and two
// separation layers. Tests edit the tree before building.
YAML::Node tinyConfig(const std::string& modelType);

// Builds through the engine's factory.
pexora::SeparationNetworkPtr build(const std::string& modelType, const YAML::Node& config);

// The message of the error that building throws, or "" when it builds.
std::string buildError(const std::string& modelType, const YAML::Node& config);
}
