#pragma once

#include <functional>
#include <string>
#include <utility>

#include "models/common/SeparationNetwork.h"
#include "models/common/ModelTypes.h"
#include "models/common/SeparationConfig.h"

namespace pexora
{
// Builds the network of one family from the whole configuration.
using ModelBuilder = std::function<SeparationNetworkPtr(const SeparationConfig&)>;

// Builds the network of `modelType` from `config`. An unrecognised type prints
// one line and yields no network; a family this engine does not carry, a bad
// option or a failing constructor throws. The configuration comes back as given.
std::pair<SeparationNetworkPtr, SeparationConfig> get_model_from_config(const std::string& modelType,
                                                                        const SeparationConfig& config);

// Adds (or replaces) a model type; lets tests and tools plug in networks of
// their own.
void registerModelType(const std::string& modelType, ModelBuilder builder);
}
