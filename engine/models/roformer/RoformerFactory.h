#pragma once

#include <yaml-cpp/yaml.h>

#include "models/common/SeparationNetwork.h"
#include "models/common/SeparationConfig.h"

namespace pexora
{
// Build the band-split or mel-band RoFormer from the configuration's model
// section; every entry is one named option, an unknown or missing option is
// an error naming it.
SeparationNetworkPtr buildBsRoformerModel(const YAML::Node& modelSection);
SeparationNetworkPtr buildMelBandRoformerModel(const YAML::Node& modelSection);

// The same from the whole configuration, whose stems and chunk length the
// network must fit: its stem_count is the number of stems selected, and one
// chunk's activations stay within the budget.
SeparationNetworkPtr buildBsRoformerModel(const SeparationConfig& config);
SeparationNetworkPtr buildMelBandRoformerModel(const SeparationConfig& config);
}
