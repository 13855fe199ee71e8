#pragma once

#include "models/roformer/BsRoformerModel.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace drumtraining
{
// The default model as the engine builds it from a configuration file.
struct ShippedModel
{
    YAML::Node configuration;
    std::shared_ptr<pexora::BsRoformerModel> network;
    std::vector<std::string> stems;
    int64_t chunkFrames = 0;
    int64_t overlap = 1;
    int64_t batchSize = 1;
};

// Builds the network from the configuration's model section and reads the
// stem list and chunking values. Throws when the stems are not the seven
// drum stems in their fixed order.
ShippedModel buildShippedModel(const std::filesystem::path& configurationFile);
}
