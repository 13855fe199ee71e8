/*
 * Tests the training tools along the path a run takes: corpus files are read as crops, crops
 * become batches of stems with their mixture, weights and run state go to disk and back, and
 * estimates are scored by SDR. The batch tests read the fixture corpus through CorpusReader and
 * lean on one rule, that a batch depends only on corpus, options, seed and step; this lets two
 * batches be compared with one option changed. Tests that write files do so in temporary folders
 * of their own, and audio made here comes from fixed seeds or plain formulas where its exact shape
 * matters.
 */
#include "FixtureCorpus.h"

#include "common/TestSandbox.h"
#include "models/common/CheckpointLoader.h"
#include "train/CorpusReader.h"
#include "service/SeparationQuality.h"
#include "train/SeparationScore.h"
#include "train/DrumCorpusData.h"
#include "train/TrainingBatches.h"
#include "training/trainer/RunCheckpoint.h"
#include "training/trainer/WeightFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <functional>
#include <random>

using namespace drumtraining;

namespace
{
// The smallest module with both kinds of saved tensor: a weight and a bias as parameters, and a
// buffer, which parameters() does not list.
struct TinyNet : torch::nn::Module
{
    TinyNet()
    {
        linear = register_module("linear", torch::nn::Linear(3, 2));
        register_buffer("scale", torch::tensor({ 2.0f }));
    }
    // The null holder is only a placeholder until the constructor registers the real layer; Linear
    // has no default size to start from.
    torch::nn::Linear linear { nullptr };
};

// A batch option against the same seed and step without it: the stems
// change, keep the crop length and stay a pure function of seed and step,
// and the mixture stays their sum.
void expectOptionChangesStemsKeepingTheirSum(double remixChance, const std::function<void(BatchOptions&)>& change,
                                             uint64_t seed, int64_t step)
{
    const CorpusReader corpus(fixtureCorpus() / "training");
    BatchOptions options;
    options.batchSize = 2;
    options.frames = 20000;
    options.remixChance = remixChance;
    const auto plain = makeTrainingBatch(corpus, options, seed, step);
    // Only what the callback sets differs between the two batches; seed, step and the remaining
    // options are shared, so a difference in the stems comes from that option.
    change(options);
    const auto changed = makeTrainingBatch(corpus, options, seed, step);
    EXPECT_EQ(changed.stems.sizes(), plain.stems.sizes());
    EXPECT_FALSE(torch::allclose(plain.stems, changed.stems));
    // Repeatability is checked bit for bit, while the sum below gets a tolerance because
    // floating-point addition depends on its order.
    EXPECT_TRUE(torch::equal(changed.stems, makeTrainingBatch(corpus, options, seed, step).stems));
    EXPECT_TRUE(torch::allclose(changed.mixture, changed.stems.sum(1)));
    EXPECT_TRUE(torch::isfinite(changed.stems).all().item<bool>());
}
}

TEST(WeightFile, EngineLoaderReadsEveryParameterAndBuffer)
{
    TinyNet written;
    const auto file = testing_sandbox::makeTempFolder("weights") / "w.ckpt";
    pexora::writeWeightFile(written, file);
    const auto tensors = pexora::readCheckpoint(file.string());
    // Three tensors: linear.weight, linear.bias and the buffer scale. A writer that saved
    // parameters alone would give two.
    EXPECT_EQ(tensors.size(), 3u);
    EXPECT_TRUE(torch::equal(tensors.at("linear.weight"), written.linear->weight));

    // A second network has its own random initial weights, so equality below can only come from
    // the file.
    TinyNet loaded;
    pexora::loadCheckpoint(loaded, file.string());
    EXPECT_TRUE(torch::equal(loaded.linear->weight, written.linear->weight));
    EXPECT_TRUE(torch::equal(loaded.linear->bias, written.linear->bias));
    // No partial file may be left beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".partial"));
}

TEST(RunCheckpoint, ResumesWeightsMomentsAndStep)
{
    const auto folder = testing_sandbox::makeTempFolder("run");
    TinyNet model;
    torch::optim::AdamW optimizer(model.parameters(), torch::optim::AdamWOptions(1e-2));
    model.linear->forward(torch::ones({ 4, 3 })).sum().backward();
    // AdamW creates its moments on the first step, so one is taken before saving; without it there
    // would be no moments to store.
    optimizer.step();
    pexora::RunCheckpoint run(folder);
    EXPECT_FALSE(run.exists());
    pexora::RunState saved;
    saved.step = 42;
    saved.seed = 7;
    saved.seconds = 123.5;
    run.save(model, optimizer, saved);
    ASSERT_TRUE(run.exists());

    TinyNet resumed;
    torch::optim::AdamW resumedOptimizer(resumed.parameters(), torch::optim::AdamWOptions(1e-2));
    // A fresh RunCheckpoint on the same folder has to find everything on disk, not in the object
    // that saved it.
    const auto progress = pexora::RunCheckpoint(folder).restore(resumed, resumedOptimizer);
    EXPECT_EQ(progress.step, 42);
    EXPECT_EQ(progress.seed, 7u);
    EXPECT_DOUBLE_EQ(progress.seconds, 123.5);
    EXPECT_TRUE(torch::equal(resumed.linear->weight, model.linear->weight));
    // The moments came back too: one more identical step stays identical.
    for (auto* m : { &model, &resumed })
    {
        // The first model still holds the gradient from before the save. Without clearing it,
        // backward would add to it and the two models would step with different gradients.
        m->zero_grad();
        m->linear->forward(torch::ones({ 4, 3 })).sum().backward();
    }
    optimizer.step();
    resumedOptimizer.step();
    EXPECT_TRUE(torch::allclose(resumed.linear->weight, model.linear->weight));
}

TEST(TrainingBatches, AreAPureFunctionOfSeedAndStepAndMixTheirStems)
{
    const CorpusReader corpus(fixtureCorpus() / "training");
    ASSERT_EQ(corpus.size(), 3u);
    BatchOptions options;
    options.batchSize = 3;
    options.frames = 20000;
    options.remixChance = 0.5;
    const auto a = makeTrainingBatch(corpus, options, 9, 5);
    const auto b = makeTrainingBatch(corpus, options, 9, 5);
    const auto c = makeTrainingBatch(corpus, options, 9, 6);
    // Examples x stems x channels x frames; the mixture lacks the stem dimension, which is why the
    // sum runs over dimension 1.
    EXPECT_EQ(a.stems.sizes(), (std::vector<int64_t> { 3, 7, 2, 20000 }));
    EXPECT_EQ(a.mixture.sizes(), (std::vector<int64_t> { 3, 2, 20000 }));
    EXPECT_TRUE(torch::equal(a.stems, b.stems));
    EXPECT_FALSE(torch::equal(a.stems, c.stems));
    EXPECT_TRUE(torch::allclose(a.mixture, a.stems.sum(1)));
    // An all-zero batch would pass the sum check too, so some sound is required.
    EXPECT_GT(a.mixture.abs().max().item<float>(), 0.0f);
}

TEST(TrainingBatches, BalancingHalvesTheLevelSpreadAndLeavesSilenceAlone)
{
    // Three sounding stems at -20, -30 and -70 dB RMS (the last beyond the 12 dB limit), one silent.
    const auto tone =
        torch::sin(torch::arange(4000, torch::kFloat32) * 0.05f).unsqueeze(0).repeat({ 2, 1 }) * std::sqrt(2.0f);
    // The mean of the three is -40 dB, and each stem moves halfway to it: -20 becomes -30 and -30
    // becomes -35. The third would need +15 dB but gets the limit of 12, ending at -58.
    const std::vector<double> levelsDb { -20.0, -30.0, -70.0 };
    std::vector<torch::Tensor> parts;
    for (const auto db : levelsDb)
        parts.push_back(tone * (float) std::pow(10.0, db / 20.0));
    // The silent stem has no finite level in dB, so it must stay out of the mean and is checked by
    // its peak instead.
    parts.push_back(torch::zeros({ 2, 4000 }));
    const auto balanced = balanceStemLevels(torch::stack(parts));
    const auto rmsDb = [&](int s) { return 20.0 * std::log10(balanced[s].pow(2).mean().sqrt().item<double>()); };
    // Levels are measured rather than taken from levelsDb, because the tone does not hold a whole
    // number of periods and its RMS is slightly off nominal.
    const auto before = [&](int s) {
        return 20.0 * std::log10(parts[(std::size_t) s].pow(2).mean().sqrt().item<double>());
    };
    const double mean = (before(0) + before(1) + before(2)) / 3.0;
    EXPECT_NEAR(rmsDb(0), before(0) + (mean - before(0)) / 2.0, 0.01);
    EXPECT_NEAR(rmsDb(1), before(1) + (mean - before(1)) / 2.0, 0.01);
    EXPECT_NEAR(rmsDb(2), before(2) + 12.0, 0.01);
    EXPECT_EQ(balanced[3].abs().max().item<float>(), 0.0f);

    expectOptionChangesStemsKeepingTheirSum(
        0.0, [](BatchOptions& o) { o.balanceChance = 1.0; }, 3, 1);
}

TEST(TrainingBatches, RetuningPlaysEachStemFasterOrSlowerAtTheCropLength)
{
    // A click at sample 6000 of both channels lands at 6000 / factor.
    auto stem = torch::zeros({ 2, 12000 });
    // Dimension 1 is time, so this sets one sample in both channels.
    stem.select(1, 6000).fill_(1.0f);
    for (const double factor : { maxRetuneFactor, 1.0, 1.0 / maxRetuneFactor })
    {
        const auto tuned = retuneStem(stem, factor, 8000);
        ASSERT_EQ(tuned.sizes(), (std::vector<int64_t> { 2, 8000 }));
        const auto peak = tuned[0].argmax().item<int64_t>();
        // One sample of slack, as 6000 / factor need not be a whole position.
        EXPECT_NEAR((double) peak, 6000.0 / factor, 1.0) << factor;
        EXPECT_TRUE(torch::equal(tuned[0], tuned[1]));
    }
    // At factor 1.6 a crop of 8000 samples would span 12800 of the stem, which has only 12000.
    EXPECT_THROW(retuneStem(stem, 1.6, 8000), std::invalid_argument);

    expectOptionChangesStemsKeepingTheirSum(
        0.5, [](BatchOptions& o) { o.retuneChance = 1.0; }, 4, 2);
}

TEST(TrainingBatches, ColouringChangesTheStemsAndTheMixtureStaysTheirSum)
{
    // A chance of 1 applies the option to every example, so the check does not hang on a lucky
    // draw.
    expectOptionChangesStemsKeepingTheirSum(
        0.4, [](BatchOptions& o) { o.realismChance = 1.0; }, 5, 3);
}

TEST(TrainingBatches, StemGainsSpanTheConfiguredRange)
{
    const CorpusReader corpus(fixtureCorpus() / "training");
    BatchOptions options;
    options.batchSize = 2;
    options.frames = 20000;
    // Equal ends pin the gain to one value, so the two batches differ by a known factor: -30 dB is
    // 10^(-30/20) = 10^-1.5, about 0.032.
    options.minGainDb = options.maxGainDb = 0.0;
    const auto unity = makeTrainingBatch(corpus, options, 5, 1);
    options.minGainDb = options.maxGainDb = -30.0;
    const auto quiet = makeTrainingBatch(corpus, options, 5, 1);
    EXPECT_TRUE(torch::allclose(quiet.stems, unity.stems * std::pow(10.0, -1.5), 1e-5, 1e-9));
    EXPECT_TRUE(torch::allclose(quiet.mixture, quiet.stems.sum(1)));

    const auto parsed = [](const std::string& gain) {
        return DrumDataOptions::fromSection(YAML::Load("{corpus: c, gain_db: " + gain + "}")).batches;
    };
    EXPECT_EQ(parsed("[-30, 6]").minGainDb, -30.0);
    EXPECT_EQ(parsed("[-30, 6]").maxGainDb, 6.0);
    // Refused are a reversed range, a single value, a lower end too low and an upper end too high.
    for (const char* bad : { "[6, -30]", "[-30]", "[-90, 0]", "[0, 20]" })
        EXPECT_THROW(parsed(bad), std::invalid_argument) << bad;
    const auto defaults = DrumDataOptions::fromSection(YAML::Load("{corpus: c}")).batches;
    EXPECT_EQ(defaults.minGainDb, -6.0);
    EXPECT_EQ(defaults.maxGainDb, 3.0);
}

TEST(CorpusReader, CropsPastTheEndAreZeroAndTheMixtureIsTheStemSum)
{
    const CorpusReader corpus(fixtureCorpus() / "training");
    EXPECT_EQ(corpus.frames(0), 44100);
    // The stem has 44100 frames, so a crop from 44000 holds 100 real ones and then 200 zeros.
    const auto tail = corpus.readStems(0, 44000, 300);
    EXPECT_EQ(tail.slice(-1, 100, 300).abs().max().item<float>(), 0.0f);
    const auto stems = corpus.readStems(0, 0, corpus.frames(0));
    // The relative tolerance is zero, so the same absolute bound of 1e-5 holds for loud and quiet
    // samples.
    EXPECT_TRUE(torch::allclose(stems.sum(0), corpus.readMixture(0), 0.0, 1e-5));
    EXPECT_THROW(CorpusReader(fixtureCorpus() / "nothing"), std::runtime_error);
}

// A second of silence but for one block of full-scale noise, stored verbatim,
// whose left samples spell a frame header with a valid checksum every 16
// samples: libFLAC's seek lands in that block, syncs on a false header and
// fails, as it did on a rendered kick.
TEST(CorpusReader, ReadsCropsWhereTheFlacSeekFails)
{
    const auto file = testing_sandbox::makeTempFolder("seek") / "kick.flac";
    const int64_t frames = 44100;
    std::vector<int32_t> samples((std::size_t) frames * 2, 0);
    std::mt19937 random(7);
    const uint32_t falseHeader[3] = { 0xfff8e4, 0xa4d0af, 0x9e0000 };
    // Samples 20480 to 24575: the sixth block of 4096, with silence on both sides.
    for (int64_t i = 5 * 4096; i < 6 * 4096; ++i)
    {
        // The 24-bit format keeps the upper three bytes of each integer, so the lowest byte is
        // cleared here and the header words below are shifted up by 8.
        samples[(std::size_t) i * 2] = (int32_t) (random() & 0xffffff00u);
        samples[(std::size_t) i * 2 + 1] = (int32_t) (random() & 0xffffff00u);
        if (i % 16 < 3)
            samples[(std::size_t) i * 2] = (int32_t) (falseHeader[i % 16] << 8);
    }
    // Integers, not writeStereo's floats: the header's bytes must reach the
    // encoder exactly (written as floats, the file no longer trips the seek).
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    sf_writef_int(out, samples.data(), frames);
    sf_close(out);

    // Reading from frame 0 gives the reference for the crops. The peak check makes sure the noise
    // is in it, as silence would match silence.
    const auto whole = readStereoFrames(file, 0, frames);
    EXPECT_GT(whole.abs().max().item<float>(), 0.5f);
    // The odd step of 997 lands the crops at changing places within the 16-sample pattern; four of
    // them start inside the noisy block, the first at 20938.
    for (int64_t offset = 1; offset < frames - 300; offset += 997)
        EXPECT_TRUE(torch::equal(readStereoFrames(file, offset, 300), whole.slice(1, offset, offset + 300)))
            << "crop at " << offset;
}

TEST(CorpusReader, ACutShortOrDamagedFileIsAnErrorNotSilence)
{
    const auto folder = testing_sandbox::makeTempFolder("cut-short");
    const int64_t frames = 44100;
    std::vector<float> samples((std::size_t) frames * 2);
    std::mt19937 random(3);
    // Noise barely compresses, so a third of the bytes still holds about a third of the frames,
    // far more than the 100 read back below.
    for (auto& s : samples)
        s = (float) ((double) random() / random.max() - 0.5);
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    const auto whole = folder / "whole.flac";
    SNDFILE* out = sf_open(whole.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    sf_writef_float(out, samples.data(), frames);
    sf_close(out);
    const auto size = std::filesystem::file_size(whole);
    for (const auto kept : { size / 3, (std::uintmax_t) 100 })
    {
        const auto cut = folder / ("cut-" + std::to_string(kept) + ".flac");
        std::filesystem::copy_file(whole, cut);
        std::filesystem::resize_file(cut, kept);
        EXPECT_THROW(readStereoFrames(cut, 0, frames), std::runtime_error) << kept << " bytes kept";
    }
    // What is there still reads, and a crop past the end is still silence.
    EXPECT_NO_THROW(readStereoFrames(folder / ("cut-" + std::to_string(size / 3) + ".flac"), 0, 100));
    // The intact file is the counterpart: 10 real frames, then 90 of silence without an error,
    // because the crop runs past the true end.
    EXPECT_EQ(readStereoFrames(whole, frames - 10, 100).slice(1, 10).abs().max().item<float>(), 0.0f);
}

TEST(StemScores, SilenceScoresZeroPerfectScoresHighLouderErrorNegative)
{
    const auto reference = torch::randn({ 3, 2, 1000 });
    StemScores scores(3);
    // Stem 0 is silenced, so its error equals the stem: 0 dB. Stem 1 is exact. Stem 2 is inverted,
    // so its error is twice the stem, four times the energy: about -6 dB.
    scores.add(reference, torch::stack({ torch::zeros({ 2, 1000 }), reference[1], -reference[2] }));
    const auto sdr = scores.sdr();
    EXPECT_NEAR(sdr[0], 0.0, 1e-9);
    EXPECT_GT(sdr[1], 90.0);
    EXPECT_NEAR(sdr[2], 10.0 * std::log10(1.0 / 4.0), 1e-6);
    EXPECT_NEAR(pexora::sdr_from_energies(0.0, 0.0), 0.0, 1e-12);
    EXPECT_NEAR(scores.meanSdr(), (sdr[0] + sdr[1] + sdr[2]) / 3.0, 1e-9);
}

TEST(StemScores, AStemThatNeverSoundedHasNoScoreAndStaysOutOfTheMean)
{
    auto reference = torch::randn({ 3, 2, 1000 });
    reference[1].zero_();
    StemScores scores(3);
    // What leaks into the silent stem would otherwise score it about -68 dB.
    scores.add(reference, torch::stack({ 0.5 * reference[0], 0.1 * torch::randn({ 2, 1000 }), reference[2] * 0.9 }));
    const auto sdr = scores.sdr();
    EXPECT_TRUE(std::isnan(sdr[1]));
    // Half the stem leaves a quarter of its energy as error, 6 dB; the third stem, at 0.9, leaves
    // a hundredth, 20 dB. The mean is about 13 dB over these two, since a NaN included in it would
    // make it NaN.
    EXPECT_NEAR(sdr[0], 10.0 * std::log10(4.0), 1e-4);
    EXPECT_NEAR(scores.meanSdr(), (sdr[0] + sdr[2]) / 2.0, 1e-9);
    // With no track added, no stem has sounded, so the mean has nothing to average and is NaN
    // rather than 0.
    EXPECT_TRUE(std::isnan(StemScores(2).meanSdr()));
}
