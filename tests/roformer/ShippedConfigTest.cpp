/*
 * Builds the network from the shipped pexora.yaml and checks that a batch of random stereo audio,
 * sized by the same file, comes out as seven stereo stems of unchanged length with finite samples.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>

#include "models/roformer/RoformerFactory.h"

// The configuration that ships with the engine builds the default network,
// which separates a full chunk batch into the plug-in's seven stems.
TEST(ShippedConfig, DefaultNetworkSeparatesAChunkBatchIntoSevenStems)
{
    const char* source = std::getenv("VORAMI_SOURCE_DIR");
    // Must stop the test here: building a std::string from a null pointer below is undefined.
    ASSERT_NE(source, nullptr);
    auto config = YAML::LoadFile(std::string(source) + "/engine/resources/pexora.yaml");
    const auto stems = config["training"]["instruments"].as<std::vector<std::string>>();
    EXPECT_EQ(stems, (std::vector<std::string>{ "kick", "snare", "hh", "toms", "ride", "crash", "other" }));
    const auto chunk = config["audio"]["chunk_size"].as<int64_t>();
    const auto batch = config["inference"]["batch_size"].as<int64_t>();
    EXPECT_GE(config["inference"]["num_overlap"].as<int64_t>(), 1);

    auto network = pexora::buildBsRoformerModel(config["model"]);
    network->eval();
    // Records nothing for gradients, which keeps memory down for a full batch.
    torch::InferenceMode inference;
    auto out = network->separate(torch::randn({ batch, 2, chunk }) * 0.1);
    EXPECT_EQ(out.sizes(), (std::vector<int64_t>{ batch, 7, 2, chunk }));
    EXPECT_TRUE(torch::isfinite(out).all().item<bool>());
}
