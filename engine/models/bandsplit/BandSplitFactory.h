#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"

namespace pexora
{
// Refuses a network whose stems (option `stemsOption`) are not the
// configuration's stem selection, in order, or whose sample rate is not the
// engine's: the engine reads the stem batches in that order at that rate.
void checkStemsAndRate(const std::string& network, const std::string& stemsOption,
                       const std::vector<std::string>& stems, const std::vector<std::string>& selectedStems,
                       int64_t sampleRate, int64_t engineSampleRate);

// Builds BandSplitSeparator from the configuration's model section (every
// entry one named option). Its stems must be the configuration's stem
// selection, in order, and its sample rate the engine's: the stem batches it
// returns are read in that order at that rate.
SeparationNetworkPtr buildBandSplitSeparator(const YAML::Node& modelSection,
                                             const std::vector<std::string>& selectedStems, int64_t engineSampleRate);
}
