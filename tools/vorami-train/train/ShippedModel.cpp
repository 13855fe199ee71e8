/*
 * Builds the network from a configuration file and runs it over whole tracks. The stem order is
 * checked once, when the model is built, because separateTrack() returns stems by position without
 * names, and scoring pairs them with the references by index.
 */
#include "train/ShippedModel.h"

#include "corpus/StemNames.h"
#include "models/roformer/RoformerFactory.h"
#include "service/ChunkedSeparation.h"
#include "models/common/ModelTypes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace drumtraining
{
ShippedModel buildShippedModel(const std::filesystem::path& configurationFile)
{
    std::ifstream in(configurationFile);
    if (!in)
        throw std::runtime_error("cannot read " + configurationFile.string());
    std::ostringstream text;
    text << in.rdbuf();

    ShippedModel shipped;
    shipped.configuration = pexora::loadSeparationConfig(text.str(), pexora::model_types::bsRoformer);
    const auto& config = shipped.configuration;
    // The cast gives null when the factory returns another network type, and the check below stops
    // such a configuration before the pointer is used.
    shipped.network = std::dynamic_pointer_cast<pexora::BsRoformerModel>(
        pexora::buildBsRoformerModel(config.section(pexora::config_keys::model)));
    if (!shipped.network)
        throw std::runtime_error("the configuration does not build a band-split RoFormer");
    shipped.stems = config.instruments();
    const auto& names = drumcorpus::stemNames();
    if (shipped.stems != std::vector<std::string>(names.begin(), names.end()))
        throw std::runtime_error("the configuration's stems are not the seven drum stems in order");
    shipped.chunkFrames = config.chunkSize();
    return shipped;
}

torch::Tensor separateTrack(ShippedModel& shipped, const torch::Tensor& mixture)
{
    const auto result = pexora::demix_track(shipped.configuration, *shipped.network, mixture, torch::kCPU, 0, 1);
    if (result.stopped)
        throw std::runtime_error("separation failed: " + result.error);
    std::vector<torch::Tensor> stems;
    // Drops the names: the order of result.stems becomes the first dimension. torch::stack needs
    // all stems to have the same shape.
    for (const auto& [name, audio] : result.stems)
        stems.push_back(audio);
    return torch::stack(stems);
}
}
