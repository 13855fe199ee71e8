#pragma once

#include "models/roformer/BsRoformerModel.h"
#include "models/common/SeparationConfig.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace drumtraining
{
// The default model as the engine builds it from a configuration file.
struct ShippedModel
{
    pexora::SeparationConfig configuration;
    std::shared_ptr<pexora::BsRoformerModel> network;
    std::vector<std::string> stems;
    int64_t chunkFrames = 0;
};

// Loads the configuration as the engine does, builds the network from its
// model section and reads the stem list and chunk length. Throws when the
// stems are not the seven drum stems in their fixed order.
ShippedModel buildShippedModel(const std::filesystem::path& configurationFile);

// Separates a whole track (channels x samples) with the engine's own chunked
// separation and the configuration's chunking; returns stems x channels x
// samples in the configured stem order. Throws when the separation fails.
torch::Tensor separateTrack(ShippedModel& shipped, const torch::Tensor& mixture);
}
