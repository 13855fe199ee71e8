/*
 * Builds augmentation pipelines from inline YAML and runs them over tiny constant stems, so that
 * each expected value can be worked out by hand. forward changes the item or batch in place,
 * drawing from the ItemRandom passed in, and leaves an item's mixture equal to the sum of its
 * changed stems. The first two tests switch clipping off to isolate the transforms; the last uses
 * an empty configuration to isolate the clipping scale.
 */
#include <gtest/gtest.h>

#include "training/data/StemAugmentation.h"

using namespace pexora;

namespace
{
// The mixture is 9.0 rather than the stems' sum of 0.6, so one that was not rebuilt shows up. It
// sits third, between stems, to let the test check its place.
TrackExample example()
{
    return { { { "kick", torch::full({ 1, 4 }, 0.1) },
               { "snare", torch::full({ 1, 4 }, 0.2) },
               { "mixture", torch::full({ 1, 4 }, 9.0) },
               { "toms", torch::full({ 1, 4 }, 0.3) } },
             "train/x" };
}

double first(const TrackExample& item, const std::string& stem)
{
    return namedTensor(item.stem_audio, stem, "item")[0][0].item<double>();
}

// Polarity inversion always: applying it k times multiplies by (-1)^k.
const char* invert = "{name: PolarityInversion, kwargs: {p: 1.0}}";
}

TEST(StemAugmentationPipeline, StemAllAndOtherEntriesAndTheRebuiltMixture)
{
    struct Case
    {
        std::string config;
        bool apply_other_with_all;
        double kick, snare, toms;
    };
    const std::string inv = invert;
    // An entry for a stem the item lacks, such as hihat, is accepted. In the third case kick is
    // inverted by its own entry and by '[all]', giving 0.1 again, while snare is inverted once and
    // ends at -0.2. With the flag set, '[all]' and '[other]' both reach snare, which returns to
    // 0.2.
    for (const auto& c : std::vector<Case> {
             { "{kick: " + inv + ", hihat: " + inv + "}", false, -0.1, 0.2, 0.3 },
             { "{kick: " + inv + ", '[other]': " + inv + "}", false, -0.1, -0.2, -0.3 },
             { "{kick: " + inv + ", '[all]': " + inv + ", '[other]': " + inv + "}", false, 0.1, -0.2, -0.3 },
             { "{kick: " + inv + ", '[all]': " + inv + ", '[other]': " + inv + "}", true, 0.1, 0.2, 0.3 },
             { "{}", false, 0.1, 0.2, 0.3 } })
    {
        StemAugmentationPipeline pipeline(YAML::Load(c.config), false, 0.5, c.apply_other_with_all);
        auto item = example();
        ItemRandom random(0, 0, 0);
        auto& same = pipeline.forward(item, random);
        EXPECT_EQ(&same, &item);
        EXPECT_NEAR(first(item, "kick"), c.kick, 1e-6) << c.config;
        EXPECT_NEAR(first(item, "snare"), c.snare, 1e-6) << c.config;
        EXPECT_NEAR(first(item, "toms"), c.toms, 1e-6) << c.config;
        // The mixture keeps its place and is the stems' sum.
        EXPECT_EQ(item.stem_audio[2].first, "mixture");
        EXPECT_NEAR(first(item, "mixture"), c.kick + c.snare + c.toms, 1e-6) << c.config;
    }
}

TEST(StemAugmentationPipeline, ComposeChainsItsMembersAndGainsDrawPerItem)
{
    // Equal gain bounds pin the draw: inversion takes 0.2 to -0.2, then 20 dB multiplies the
    // amplitude by 10, giving -2.0.
    StemAugmentationPipeline pipeline(
        YAML::Load(std::string("{snare: {name: Compose, kwargs: {transforms: [") + invert
                   + ", {name: Gain, kwargs: {min_gain_in_db: 20, max_gain_in_db: 20, p: 1}}],"
                     " kwargs: {p: 1}}}}"),
        false);
    auto item = example();
    ItemRandom random(0, 0, 0);
    pipeline.forward(item, random);
    EXPECT_NEAR(first(item, "snare"), -2.0, 1e-5);

    // Batches draw per item: p 0.5 inverts some items and not others.
    StemAugmentationPipeline half(YAML::Load("{kick: {name: PolarityInversion, kwargs: {p: 0.5}}}"), false);
    // With 64 independent draws at p 0.5, one sign throughout has a chance of 2^-63. The stem is
    // all ones, so sample 0 of an item tells whether it was inverted.
    TrackExampleBatch batch { { { "kick", torch::ones({ 64, 1, 2 }) } }, {} };
    half.forward(batch, random);
    const auto signs = namedTensor(batch.stem_audio, "kick", "batch").select(2, 0).flatten();
    EXPECT_GT(signs.lt(0).sum().item<int64_t>(), 0);
    EXPECT_GT(signs.gt(0).sum().item<int64_t>(), 0);

    // Bad configuration fails in the constructor, before any audio is seen: an unknown transform
    // has its own exception type, while absent or unknown kwargs are invalid arguments.
    EXPECT_THROW(StemAugmentationPipeline(YAML::Load("{kick: {name: Reverse, kwargs: {}}}")), NameNotFound);
    EXPECT_THROW(StemAugmentationPipeline(YAML::Load("{kick: {name: Gain}}")), std::invalid_argument);
    EXPECT_THROW(StemAugmentationPipeline(YAML::Load("{kick: {name: Gain, kwargs: {gain: 1}}}")),
                 std::invalid_argument);
    EXPECT_THROW(StemAugmentationPipeline::from_section(YAML::Load("{fix_clipping: true}")), std::invalid_argument);
}

TEST(StemAugmentationPipeline, ClippingFixScalesEverythingByOneFactor)
{
    StemAugmentationPipeline pipeline(YAML::Load("{}"), true, 0.0);
    TrackExample item { { { "kick", torch::tensor({ 0.5f, -1.5f }).reshape({ 1, 2 }) },
                          { "snare", torch::tensor({ 0.25f, 1.0f }).reshape({ 1, 2 }) } },
                        "x" };
    ItemRandom random(0, 0, 0);
    pipeline.forward(item, random);
    // The mixture's peak (1.5 + ... at sample 0: 0.75; sample 1: -0.5) and kick's 1.5.
    EXPECT_EQ(namedTensor(item.stem_audio, "kick", "item").abs().max().item<float>(), 1.0f);
    // The ratio was 0.25 / 0.5 before scaling. Had each stem been divided by its own peak, snare
    // would have stayed at 0.25 against kick's 0.333, a ratio of 0.75.
    EXPECT_NEAR(first(item, "snare") / first(item, "kick"), 0.5, 1e-6);
    // The item came in without a mixture, so forward has to add one, built from the scaled stems.
    EXPECT_TRUE(
        torch::allclose(namedTensor(item.stem_audio, "mixture", "item"),
                        namedTensor(item.stem_audio, "kick", "item") + namedTensor(item.stem_audio, "snare", "item")));

    // Headroom pulls the peak below the threshold; a peak at it is left alone.
    StemAugmentationPipeline roomy(YAML::Load("{}"), true, 0.5);
    TrackExample loud { { { "kick", torch::full({ 1, 1 }, 1.5f) } }, "x" };
    roomy.forward(loud, random);
    EXPECT_NEAR(first(loud, "kick"), 1.5 / 2.0, 1e-6);
    // The limit itself does not count as clipping. If it did, the headroom of 0.5 would turn 1.0
    // into 1.0 / 1.5.
    TrackExample exact { { { "kick", torch::full({ 1, 1 }, 1.0f) } }, "x" };
    roomy.forward(exact, random);
    EXPECT_EQ(first(exact, "kick"), 1.0);
}
