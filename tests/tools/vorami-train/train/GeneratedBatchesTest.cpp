/*
 * Checks how the generator's YAML section is read and refused, and that generated batches depend
 * on the seed and the step but not on the thread count. The settings tests parse literal YAML; the
 * batch tests first write two fixture kits into a temporary folder and point the settings at it.
 * Refusals are read through the exception's text, so the tests pin the key or phrase a message has
 * to contain.
 */
#include "common/FixtureKits.h"
#include "common/TestSandbox.h"
#include "corpus/CorpusSources.h"
#include "train/DrumCorpusData.h"
#include "train/GeneratedBatches.h"

#include <gtest/gtest.h>

using namespace drumtraining;
namespace fs = std::filesystem;

namespace
{
const std::vector<std::string> kitInstruments { "Kick", "Snare", "Closed HH", "Open HH", "Tom Hi", "Ride", "Crash" };

// Two fixture kits, one held out; no soundfonts or sample folders.
GeneratorSettings fixtureSettings(const fs::path& root)
{
    const auto kits = root / "kits";
    writeFixtureKit(kits, "Trained", kitInstruments, 1);
    writeFixtureKit(kits, "Kept", kitInstruments, 2);
    // The path stands in single quotes, so an apostrophe in the folder name would end the YAML
    // string early.
    return GeneratorSettings::fromSection(YAML::Load("{kits: '" + kits.string()
                                                     + "', soundfonts: [], sample_kits: [], held_out: [Kept], "
                                                       "synth_share: 0.2, threads: 3}"));
}

// Returns the text of what run throws, or "no error" when it completes, so that a search for the
// expected word fails with a message. Exceptions not derived from std::exception pass through.
std::string errorOf(const std::function<void()>& run)
{
    try
    {
        run();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}
}

TEST(GeneratorSettings, DefaultsAreTheCorpusToolsSourcesAndAWideGainRange)
{
    const auto options = DrumDataOptions::fromSection(YAML::Load("{batch_size: 3, generator: {}}"));
    // An empty section is enough to switch the generator on; the assertion ends the test before
    // the dereferences below.
    ASSERT_TRUE(options.generator);
    // Compared with a default-constructed object instead of literals, so new defaults in the
    // corpus tool need no edit here.
    const drumcorpus::SourceOptions corpusTool;
    EXPECT_EQ(options.generator->sources.heldOut, corpusTool.heldOut);
    EXPECT_EQ(options.generator->sources.soundFonts, corpusTool.soundFonts);
    EXPECT_EQ(options.generator->sources.sampleKits, corpusTool.sampleKits);
    EXPECT_EQ(options.generator->sources.kitsFolder, corpusTool.kitsFolder);
    // Bounds, not exact values: the default range may be wider but has to cover -30 to 6 dB.
    EXPECT_LE(options.generator->examples.minGainDb, -30.0);
    EXPECT_GE(options.generator->examples.maxGainDb, 6.0);
    EXPECT_EQ(options.generator->cropSeconds, 0.0); // the model's chunk
    EXPECT_FALSE(options.generator->seed);
    EXPECT_TRUE(options.corpus.empty());

    // This call takes the generator's section itself, where DrumDataOptions above takes the
    // section around it.
    const auto seeded = GeneratorSettings::fromSection(
        YAML::Load("{seed: 9, crop_seconds: 4, threads: 5, gain_db: [-40, 3], gain_share: 0.25}"));
    EXPECT_EQ(seeded.examples.minGainDb, -40.0);
    EXPECT_EQ(seeded.examples.gainShare, 0.25);
    EXPECT_EQ(seeded.examples.maxGainDb, 3.0);
    EXPECT_EQ(seeded.seed, 9u);
    EXPECT_EQ(seeded.cropSeconds, 4.0);
    EXPECT_EQ(seeded.threads, 5);
}

TEST(GeneratorSettings, MistakesAreNamed)
{
    // Each pair is a whole data section and the word its error has to contain. crop_seconds and
    // gain_db are refused beside a generator; inside it their values are checked, so a gain range
    // running from 6 down to -30 fails. The last section has neither a generator nor a corpus.
    const std::pair<const char*, const char*> cases[] = {
        { "{generator: {treads: 2}}", "treads" },
        { "{generator: {threads: 0}}", "threads" },
        { "{generator: {crop_seconds: 40}}", "crop_seconds" },
        { "{generator: {}, remix: 0.4}", "remix" },
        { "{generator: {}, crop_seconds: 2}", "crop_seconds" },
        { "{generator: {}, gain_db: [-30, 6]}", "gain_db" },
        { "{generator: {gain_db: [6, -30]}}", "gain_db" },
        { "{generator: {gain_share: 1.2}}", "gain_share" },
        { "{batch_size: 2}", "corpus" },
    };
    for (const auto& [yaml, named] : cases)
        EXPECT_NE(errorOf([&] { DrumDataOptions::fromSection(YAML::Load(yaml)); }).find(named), std::string::npos)
            << yaml;
}

TEST(GeneratedBatches, HoldTheGeneratorsExamplesWhateverTheThreadsAndFollowSeedAndStep)
{
    const auto root = testing_sandbox::makeTempFolder("generated");
    auto settings = fixtureSettings(root);
    const auto batches = generatedBatches(settings, 3, 11025);
    const auto batch = batches->batch(4, 0, 7);
    // Examples, stems, channels, frames: summing over dimension 1 leaves the mixture's three
    // dimensions.
    ASSERT_EQ(batch.stems.sizes(), (std::vector<int64_t> { 3, 7, 2, 11025 }));
    ASSERT_EQ(batch.mixture.sizes(), (std::vector<int64_t> { 3, 2, 11025 }));
    EXPECT_TRUE(torch::allclose(batch.mixture, batch.stems.sum(1), 1e-5, 1e-6));
    // Without this, silent batches would pass the sum check above.
    EXPECT_GT(batch.mixture.abs().max().item<float>(), 0.0f);

    // Equality is to the bit: one thread has to give what three gave. Then the step (7 to 8) and
    // the run's seed (4 to 5) change one at a time, and each has to change the stems.
    settings.threads = 1;
    const auto oneThread = generatedBatches(settings, 3, 11025);
    EXPECT_TRUE(torch::equal(oneThread->batch(4, 0, 7).stems, batch.stems));
    EXPECT_FALSE(torch::equal(oneThread->batch(4, 0, 8).stems, batch.stems));
    EXPECT_FALSE(torch::equal(oneThread->batch(5, 0, 7).stems, batch.stems));

    // A seed of its own replaces the run's.
    settings.seed = 4;
    // The run's seed is 99 here, yet the batch equals the one made with run seed 4.
    EXPECT_TRUE(torch::equal(generatedBatches(settings, 3, 11025)->batch(99, 0, 7).stems, batch.stems));
}

TEST(GeneratedBatches, TheTrainerDataTakesTheGeneratorAndSourceFailuresNameTheSection)
{
    const auto root = testing_sandbox::makeTempFolder("generated-data");
    DrumDataOptions options;
    options.generator = fixtureSettings(root);
    options.batches.batchSize = 2;
    const auto data = drumTrainerData(options, 8192);
    ASSERT_TRUE(data.train);
    // The fixture section sets no crop_seconds, so the examples take the chunk length passed in,
    // 8192 frames.
    EXPECT_EQ(data.train->batch(1, 0, 0).stems.size(-1), 8192);
    EXPECT_TRUE(data.test.empty());

    // The fixture kits are called Trained and Kept, so this name matches neither. The error has to
    // come from drumTrainerData itself, before a batch is asked for.
    options.generator->sources.heldOut = { "NoSuchKit" };
    EXPECT_NE(errorOf([&] { drumTrainerData(options, 8192); }).find("data: generator: held-out kit not found"),
              std::string::npos);
}
