#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "models/roformer/RoformerFactory.h"

// The configuration that ships with the engine builds the default network,
// which separates into the plug-in's seven stems (a short batch here: the
// full chunk is timed by the benchmark).
TEST(ShippedConfig, DefaultNetworkSeparatesAChunkBatchIntoSevenStems)
{
    auto config = YAML::LoadFile(PEXORA_SHIPPED_CONFIG);
    const auto stems = config["training"]["instruments"].as<std::vector<std::string>>();
    EXPECT_EQ(stems, (std::vector<std::string> { "kick", "snare", "hh", "toms", "ride", "crash", "other" }));
    const auto chunk = config["audio"]["chunk_size"].as<int64_t>();
    EXPECT_GE(chunk, 44100);
    EXPECT_GE(config["inference"]["batch_size"].as<int64_t>(), 1);
    EXPECT_GE(config["inference"]["num_overlap"].as<int64_t>(), 1);

    auto network = pexora::buildBsRoformerModel(config["model"]);
    network->eval();
    torch::InferenceMode inference;
    const int64_t samples = 11025;
    auto out = network->separate(torch::randn({ 1, 2, samples }) * 0.1);
    EXPECT_EQ(out.sizes(), (std::vector<int64_t> { 1, 7, 2, samples }));
    EXPECT_TRUE(torch::isfinite(out).all().item<bool>());
}
