#pragma once

#include <yaml-cpp/yaml.h>

#include "models/common/SeparationNetwork.h"

namespace pexora
{
// Build the band-split or mel-band RoFormer from the configuration's model
// section; every entry is one named option, an unknown or missing option is
// an error naming it.
SeparationNetworkPtr buildBsRoformerModel(const YAML::Node& modelSection);
SeparationNetworkPtr buildMelBandRoformerModel(const YAML::Node& modelSection);
}
