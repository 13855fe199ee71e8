/*
 * Checks how a corpus of drum grooves is planned, composed, rendered and written, using small kits
 * generated on disk. Each test builds its own corpus, composes grooves from its plan by split,
 * seed, index and length in seconds, then inspects the chosen voices or compares the rendered
 * audio. Most audio comparisons are exact, so they depend on composing and rendering being fully
 * deterministic.
 */
#include "common/FixtureKits.h"

#include "common/TestSandbox.h"
#include "corpus/CorpusPlan.h"
#include "corpus/KitLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sndfile.h>

using namespace drumcorpus;

namespace
{
const std::vector<std::string> fullKit { "Kick",    "Snare", "Closed HH", "Open HH", "Tom Hi",
                                         "Tom Low", "Ride",  "Crash",     "Cowbell" };

// The plan refers to kits by pointer, so the kits must stay in place for as long as the plan is
// used.
struct FixtureCorpus
{
    std::vector<LoadedKit> kits;
    CorpusPlan plan;
};

// The last argument of each fixture kit sets its samples, so the four kits sound different even
// where their instrument names match, as in "TrainA" and "HeldOut".
FixtureCorpus makeCorpus()
{
    const auto root = testing_sandbox::makeTempFolder("kits");
    FixtureCorpus corpus;
    corpus.kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "TrainA", fullKit, 1))));
    corpus.kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "TrainB", { "Kick", "Snare", "Hat" }, 2))));
    corpus.kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "Percussion", { "Conga", "Clave" }, 3))));
    corpus.kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root, "HeldOut", fullKit, 4))));
    // Planning comes after the last kit is added, since a growing vector moves its elements and
    // would leave the plan's pointers dangling.
    corpus.plan = planCorpus(corpus.kits, { "HeldOut" });
    return corpus;
}

// Compares without tolerance, so a difference of a single rounding step in one sample counts as
// different audio.
bool sameAudio(const StereoAudio& a, const StereoAudio& b)
{
    return a.left == b.left && a.right == b.right;
}

StereoAudio readBack(const std::filesystem::path& file)
{
    SF_INFO info {};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(in, nullptr) << file;
    EXPECT_EQ(info.samplerate, corpusSampleRate);
    EXPECT_EQ(info.channels, 2);
    std::vector<float> interleaved((std::size_t) info.frames * 2);
    sf_readf_float(in, interleaved.data(), info.frames);
    sf_close(in);
    StereoAudio audio;
    audio.resize((std::size_t) info.frames);
    // The file's frames arrive interleaved: frame 3 has its left sample at 6 and its right at 7.
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        audio.left[i] = interleaved[i * 2];
        audio.right[i] = interleaved[i * 2 + 1];
    }
    return audio;
}
}

// Of the four kits, one is held out, two train, and three lend: "Percussion" has no kick or snare
// and counts as a lender but not as a training kit.
TEST(CorpusPlan, HeldOutKitsOnlyValidatePercussionOnlyLends)
{
    const auto corpus = makeCorpus();
    ASSERT_EQ(corpus.plan.validationKits.size(), 1u);
    EXPECT_EQ(corpus.plan.validationKits[0]->name, "HeldOut");
    ASSERT_EQ(corpus.plan.trainingKits.size(), 2u);
    for (const auto* kit : corpus.plan.lenders)
        EXPECT_NE(kit->name, "HeldOut");
    EXPECT_EQ(corpus.plan.lenders.size(), 3u);
    // A held-out name that matches no kit must be an error, or a misspelt name would quietly let
    // that kit into training.
    EXPECT_THROW(planCorpus(corpus.kits, { "NoSuchKit" }), std::runtime_error);
}

// The two calls with seed 7 and index 3 must agree, while changing either number alone must change
// the audio.
TEST(CorpusGroove, SameSeedAndIndexGiveTheSameAudioOthersDiffer)
{
    const auto corpus = makeCorpus();
    const auto a = renderGroove(composeCorpusGroove(corpus.plan, CorpusSplit::training, 7, 3, 3.0));
    const auto b = renderGroove(composeCorpusGroove(corpus.plan, CorpusSplit::training, 7, 3, 3.0));
    const auto otherIndex = renderGroove(composeCorpusGroove(corpus.plan, CorpusSplit::training, 7, 4, 3.0));
    const auto otherSeed = renderGroove(composeCorpusGroove(corpus.plan, CorpusSplit::training, 8, 3, 3.0));
    EXPECT_TRUE(sameAudio(a.mixture, b.mixture));
    // Stems are compared one by one because differences between them could cancel out in the
    // mixture.
    for (int stem = 0; stem < stemCount; ++stem)
        EXPECT_TRUE(sameAudio(a.stems[(std::size_t) stem], b.stems[(std::size_t) stem]));
    EXPECT_FALSE(sameAudio(a.mixture, otherIndex.mixture));
    EXPECT_FALSE(sameAudio(a.mixture, otherSeed.mixture));
}

TEST(CorpusGroove, StemsSumToTheMixtureWhichStaysBelowFullScale)
{
    const auto corpus = makeCorpus();
    for (int index = 0; index < 12; ++index)
    {
        // Indices 0, 3, 6 and 9 take the validation split and the other eight take training, so
        // both are covered.
        const auto split = index % 3 == 0 ? CorpusSplit::validation : CorpusSplit::training;
        const auto groove = composeCorpusGroove(corpus.plan, split, 11, index, 2.5);
        const auto rendered = renderGroove(groove);
        ASSERT_EQ(rendered.mixture.frames(), (std::size_t)(2.5 * corpusSampleRate));
        double energy = 0.0;
        for (std::size_t f = 0; f < rendered.mixture.frames(); ++f)
        {
            // The sums are floats added in stem order. Float addition depends on order and
            // precision, so the exact comparison below holds only while the renderer adds the
            // stems in the same way.
            float left = 0.0f, right = 0.0f;
            for (const auto& stem : rendered.stems)
            {
                left += stem.left[f];
                right += stem.right[f];
                ASSERT_LE(std::abs(stem.left[f]), 1.0f);
            }
            ASSERT_EQ(left, rendered.mixture.left[f]);
            ASSERT_EQ(right, rendered.mixture.right[f]);
            ASSERT_LE(std::abs(rendered.mixture.left[f]), 1.0f);
            // Silence would pass all the checks above, so the summed energy has to show that
            // something was played.
            energy += (double) left * left;
        }
        EXPECT_GT(energy, 0.0) << "groove " << index << " is silent";
    }
}

TEST(CorpusGroove, ValidationUsesOnlyTheHeldOutKitTrainingNever)
{
    const auto corpus = makeCorpus();
    // One groove could avoid the wrong kit by chance, so twenty indices are tried.
    for (int index = 0; index < 20; ++index)
    {
        const auto validation = composeCorpusGroove(corpus.plan, CorpusSplit::validation, 5, index, 4.0);
        const auto training = composeCorpusGroove(corpus.plan, CorpusSplit::training, 5, index, 4.0);
        for (int stem = 0; stem < stemCount; ++stem)
        {
            // The kit name is read from each voice's instrument, so a single instrument borrowed
            // from another kit would be caught. Validation grooves may borrow nothing, while
            // training grooves may mix kits other than the held-out one.
            for (const auto& voice : validation.voices[(std::size_t) stem])
                EXPECT_EQ(voice.instrument->kitName, "HeldOut");
            for (const auto& voice : training.voices[(std::size_t) stem])
                EXPECT_NE(voice.instrument->kitName, "HeldOut");
        }
        for (const auto& hit : training.hits)
        {
            // Hits must start before the groove's 4 seconds are over.
            EXPECT_LT(hit.time, 4.0);
            EXPECT_GE(hit.velocity, 0.0f);
            EXPECT_LE(hit.velocity, 1.0f);
        }
    }
}

TEST(CorpusGroove, WrittenFilesHoldTheRenderedAudio)
{
    const auto corpus = makeCorpus();
    const auto rendered = renderGroove(composeCorpusGroove(corpus.plan, CorpusSplit::training, 3, 0, 1.5));
    const auto folder = testing_sandbox::makeTempFolder("groove");
    writeGroove(folder, rendered, AudioFileFormat::wavFloat);
    // Float WAV stores the samples unchanged, so the audio read back must be identical.
    EXPECT_TRUE(sameAudio(readBack(folder / "mixture.wav"), rendered.mixture));
    EXPECT_TRUE(sameAudio(readBack(folder / "toms.wav"), rendered.stems[toms]));

    // The second write goes to the same folder, where the extension keeps the two formats apart.
    // FLAC rounds to 24 bits, a step of about 1.2e-7, so the tolerance of 1e-6 allows roughly
    // eight steps.
    writeGroove(folder, rendered, AudioFileFormat::flac24);
    const auto flacMixture = readBack(folder / "mixture.flac");
    // Equal lengths must be established first, as the loop indexes both mixtures by the same
    // frame.
    ASSERT_EQ(flacMixture.frames(), rendered.mixture.frames());
    for (std::size_t f = 0; f < flacMixture.frames(); ++f)
        ASSERT_NEAR(flacMixture.left[f], rendered.mixture.left[f], 1e-6f);
}

TEST(CorpusGroove, EvaluationGroovesPlayOnlyEvaluationKitsInTheirOwnStream)
{
    auto corpus = makeCorpus();
    const auto root = testing_sandbox::makeTempFolder("evaluation-kits");
    // Same samples as the held-out kit, so only the stream can set them apart.
    std::vector<LoadedKit> evaluation { loadKit(loadDrumKit(writeFixtureKit(root, "Kept", fullKit, 4))) };
    // Working on a copy leaves the corpus's own plan without evaluation kits, for the comparison
    // at the end.
    auto plan = corpus.plan;
    // With no evaluation kits in the plan, composing for that split must throw and not fall back
    // on other kits.
    EXPECT_THROW(composeCorpusGroove(plan, CorpusSplit::evaluation, 7, 0, 3.0), std::runtime_error);
    // The plan keeps a pointer into the local vector, which must not grow or go away while the
    // plan is in use.
    plan.evaluationKits.push_back(&evaluation[0]);

    for (int index = 0; index < 3; ++index)
    {
        const auto groove = composeCorpusGroove(plan, CorpusSplit::evaluation, 7, index, 3.0);
        EXPECT_EQ(groove.kitName, "Kept") << index;
        for (const auto& voices : groove.voices)
            for (const auto& voice : voices)
                EXPECT_EQ(voice.instrument->kitName, "Kept") << index;
        // Seed, index and length match the evaluation groove and the kits sound the same, so
        // different audio shows that the split itself changes the random choices.
        const auto validation = composeCorpusGroove(plan, CorpusSplit::validation, 7, index, 3.0);
        EXPECT_FALSE(sameAudio(renderGroove(groove).mixture, renderGroove(validation).mixture)) << index;
    }
    // Validation grooves don't change when evaluation kits are added.
    EXPECT_TRUE(sameAudio(renderGroove(composeCorpusGroove(plan, CorpusSplit::validation, 7, 1, 3.0)).mixture,
                          renderGroove(composeCorpusGroove(corpus.plan, CorpusSplit::validation, 7, 1, 3.0)).mixture));
}
