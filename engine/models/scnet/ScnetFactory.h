#pragma once

#include "models/common/SeparationNetwork.h"
#include "models/common/SeparationConfig.h"

namespace pexora
{
// Build the SCNet networks from the configuration's model section, every
// entry one named option (an unknown, missing or mistyped option is an error
// naming it). The network's stem count must match the configuration's stem
// selection, which names and counts the stems the engine writes.
SeparationNetworkPtr buildScnetModel(const SeparationConfig& config);
SeparationNetworkPtr buildScnetVariantModel(const SeparationConfig& config);
}
