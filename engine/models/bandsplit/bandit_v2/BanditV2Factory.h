#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"

namespace pexora
{
// Builds BanditV2Model from its configuration section (every entry one named
// option). Its stem_names must be the configuration's stem selection, in
// order, and its sample_rate the engine's.
SeparationNetworkPtr buildBanditV2Model(const YAML::Node& section, const std::vector<std::string>& selectedStems,
                                        int64_t engineSampleRate, int64_t chunkSamples = 0);
}
