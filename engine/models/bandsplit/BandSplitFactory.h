#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"

namespace pexora
{
// Builds BandSplitSeparator from the configuration's model section (every
// entry one named option). Its stems must be the configuration's stem
// selection, in order, and its sample rate the engine's: the stem batches it
// returns are read in that order at that rate.
SeparationNetworkPtr buildBandSplitSeparator(const YAML::Node& modelSection, const std::vector<std::string>& selectedStems,
    int64_t engineSampleRate);
}
