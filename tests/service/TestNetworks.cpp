/*
 * Builds YAML texts for the tests and turns them into checked configurations.
 */
#include "TestNetworks.h"

namespace engine_test
{
pexora::SeparationConfig configFrom(const std::string& yaml, const std::string& modelType)
{
    return pexora::loadSeparationConfig(yaml, modelType);
}

std::string chunkingYaml(int64_t chunk, int64_t overlap, int64_t batch, const std::string& stems,
                         const std::string& extraTraining)
{
    // The instruments go on a line of their own, so extraTraining lines indented by two spaces
    // join the training map.
    return "model: {}\naudio: {chunk_size: " + std::to_string(chunk)
           + "}\ninference: {num_overlap: " + std::to_string(overlap) + ", batch_size: " + std::to_string(batch)
           + "}\ntraining:\n  instruments: " + stems + "\n" + extraTraining;
}
}
