/*
 * Turns a configuration file into a ready network with its stem list and chunking values, and
 * refuses a configuration that doesn't fit the drum corpus.
 */
#include "train/ShippedModel.h"

#include "corpus/StemNames.h"
#include "models/roformer/RoformerFactory.h"

#include <stdexcept>

namespace drumtraining
{
ShippedModel buildShippedModel(const std::filesystem::path& configurationFile)
{
    ShippedModel shipped;
    shipped.configuration = YAML::LoadFile(configurationFile.string());
    const auto& config = shipped.configuration;
    // The cast gives null for another kind of model, which is reported here rather than at first
    // use.
    shipped.network = std::dynamic_pointer_cast<pexora::BsRoformerModel>(pexora::buildBsRoformerModel(config["model"]));
    if (!shipped.network)
        throw std::runtime_error("the configuration does not build a band-split RoFormer");
    shipped.stems = config["training"]["instruments"].as<std::vector<std::string>>();
    const auto& names = drumcorpus::stemNames();
    // Order counts as much as the names, since estimates and references are paired by stem index.
    if (shipped.stems != std::vector<std::string>(names.begin(), names.end()))
        throw std::runtime_error("the configuration's stems are not the seven drum stems in order");
    // The chunk size has no fallback and throws when absent, while the two inference values
    // default to 1.
    shipped.chunkFrames = config["audio"]["chunk_size"].as<int64_t>();
    shipped.overlap = config["inference"]["num_overlap"].as<int64_t>(1);
    shipped.batchSize = config["inference"]["batch_size"].as<int64_t>(1);
    return shipped;
}
}
