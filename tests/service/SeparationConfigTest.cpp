/*
 * Feeds short YAML texts to the configuration loader and checks which it refuses, where the Demucs
 * type gets its chunk length, and which stem names are then selected. Most texts come from
 * chunkingYaml, so a case can spoil one entry while the rest stays sound, and all go through
 * configFrom.
 */
#include <gtest/gtest.h>

#include "TestNetworks.h"
#include "models/common/ModelTypes.h"
#include "models/common/SeparationConfig.h"

using namespace engine_test;

namespace
{
struct BadConfig
{
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and must not repeat.
    const char* name;
    std::string yaml;
    const char* mentions;
};

class RefusedConfigurations : public ::testing::TestWithParam<BadConfig>
{
};

TEST_P(RefusedConfigurations, FailAtLoadNamingTheEntry)
{
    try
    {
        configFrom(GetParam().yaml);
        // FAIL returns without throwing by default, so an accepted text is not mistaken for a
        // refusal; an exception of another type leaves the body and fails the test too.
        FAIL() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find(GetParam().mentions), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Load, RefusedConfigurations,
    ::testing::Values(
        BadConfig { "OverlapAboveChunk", chunkingYaml(100, 101, 1), "num_overlap" },
        BadConfig { "ZeroOverlap", chunkingYaml(100, 0, 1), "num_overlap" },
        BadConfig { "ChunkBelowTen", chunkingYaml(9, 1, 1), "chunk_size" },
        BadConfig { "ZeroBatch", chunkingYaml(100, 2, 0), "batch_size" },
        BadConfig {
            "FractionalChunk",
            "audio: {chunk_size: 100.5}\ninference: {num_overlap: 2, batch_size: 1}\ntraining: {instruments: [a]}",
            "chunk_size" },
        BadConfig { "MissingInference", "audio: {chunk_size: 100}\ntraining: {instruments: [a]}", "inference" },
        BadConfig { "NoStems", chunkingYaml(100, 2, 1, "[]"), "instruments" },
        BadConfig { "StemNameWithFolder", chunkingYaml(100, 2, 1, "[a, ../escape]"), "../escape" },
        BadConfig { "TargetWithFolder", chunkingYaml(100, 2, 1, "[a]", "  target_instrument: x/y\n"), "x/y" },
        BadConfig { "NotYaml", "audio: [unclosed", "YAML" }),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SeparationConfig, DemucsTypeTakesItsChunkFromTheTrainingSection)
{
    const std::string yaml = "inference: {num_overlap: 2, batch_size: 1}\ntraining: {instruments: [a], segment: 2, "
                             "samplerate: 50, use_amp: false}\n";
    // The chunk is segment times samplerate, 2 x 50 = 100; the text has no audio section to read
    // it from.
    EXPECT_EQ(configFrom(yaml, pexora::model_types::demucs).demucsChunkSize(), 100);
    EXPECT_THROW(configFrom("inference: {num_overlap: 2, batch_size: 1}\ntraining: {instruments: [a], segment: 2, "
                            "samplerate: 50}\n",
                            pexora::model_types::demucs),
                 std::runtime_error)
        << "the Demucs path needs the mixed-precision entry";
}

TEST(PreferTargetInstrument, TargetAloneOrTheWholeListInOrder)
{
    // Empty, null, '', false and [] all mean no target, so the whole list comes back in its own
    // order; snare comes back alone.
    const struct
    {
        const char* target;
        std::vector<std::string> expected;
    } cases[] = {
        { "", { "kick", "snare", "hh" } },
        { "  target_instrument: null\n", { "kick", "snare", "hh" } },
        { "  target_instrument: ''\n", { "kick", "snare", "hh" } },
        { "  target_instrument: false\n", { "kick", "snare", "hh" } },
        { "  target_instrument: []\n", { "kick", "snare", "hh" } },
        { "  target_instrument: snare\n", { "snare" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(pexora::prefer_target_instrument(configFrom(chunkingYaml(100, 2, 1, "[kick, snare, hh]", c.target))),
                  c.expected)
            << c.target;
}
}
