/*
 * Checks how a mixture is cut into chunks, run through a network and blended back into stems,
 * using small networks whose output is mostly a plain multiple of their input. Scaling passes
 * unchanged through a weighted mean, so the expected stem is the mixture times a factor, whatever
 * the chunk, overlap or batch size. Empty input, interruption and failing networks are covered
 * too, the last two being reported in the result and not thrown. The job state is global, so the
 * tests that run a separation reset it first.
 */
#include <gtest/gtest.h>

#include "TestNetworks.h"
#include "service/ChunkedSeparation.h"
#include "service/DemucsSeparation.h"
#include "service/JobState.h"
#include "service/ModelTypes.h"

using namespace engine_test;

namespace
{
struct Chunking
{
    // length is in samples per channel; the other three go into the configuration.
    int64_t chunk, overlap, batch, length;
};

class OverlapAdd : public ::testing::TestWithParam<Chunking>
{
protected:
    // The job state is shared by the whole process, so a flag left by an earlier test, such as an
    // interrupt request, could stop this run.
    void SetUp() override { pexora::resetJobStateForTests(); }
};

// Every stem is a fixed multiple of the chunk, so the weighted mean of the
// overlapping predictions must give that multiple of the mixture back at
// every sample, with the input's exact length.
TEST_P(OverlapAdd, ReconstructsEveryStemAtEverySample)
{
    const auto p = GetParam();
    const auto config = configFrom(chunkingYaml(p.chunk, p.overlap, p.batch));
    LambdaNetwork network(scaledStems(2));
    const auto mixture = torch::randn({ 2, p.length }) * 0.5;
    const auto result = pexora::demix_track(config, network, mixture, torch::kCPU, 0, 1);
    ASSERT_FALSE(result.stopped) << result.error;
    ASSERT_EQ(result.stems.size(), 2u);
    EXPECT_EQ(result.stems[0].first, "a");
    EXPECT_EQ(result.stems[1].first, "b");
    // Stem k is expected to be the mixture times k + 1: a equals it and b is twice it.
    for (int k = 0; k < 2; ++k)
    {
        const auto& stem = result.stems[static_cast<size_t>(k)].second;
        ASSERT_EQ(stem.sizes(), mixture.sizes());
        EXPECT_TRUE(torch::allclose(stem, mixture * (k + 1), 1e-4, 1e-5))
            << "largest error " << (stem - mixture * (k + 1)).abs().max().item<float>();
    }
}

// The lengths 1037 and 430 are no multiples of the chunk, 3 does not divide a chunk of 100 evenly,
// and the last mixture is a single sample.
INSTANTIATE_TEST_SUITE_P(Chunked, OverlapAdd,
                         ::testing::Values(Chunking { 100, 4, 1, 1000 },  // border-padded
                                           Chunking { 100, 4, 3, 1037 },  // batched, partial chunks
                                           Chunking { 100, 2, 2, 150 },  // too short for the border
                                           Chunking { 100, 1, 1, 430 },  // no overlap: ramp ends alone
                                           Chunking { 100, 1, 4, 430 },  // no overlap, batched
                                           Chunking { 100, 4, 8, 60 },  // shorter than one chunk
                                           Chunking { 10, 10, 2, 97 },  // fade of one sample
                                           Chunking { 100, 3, 2, 1 }));

TEST(CrossfadeWindow, RampsFromExactZeroToOneAndIsShared)
{
    // With size 20 and fade 5 the window rises from 0 through 0.5 at sample 2 to 1 at sample 4,
    // stays there and falls back to 0 between samples 15 and 19.
    const auto w = pexora::_getWindowingArray(20, 5);
    ASSERT_EQ(w.size(0), 20);
    EXPECT_FLOAT_EQ(w[0].item<float>(), 0.0f);
    EXPECT_FLOAT_EQ(w[2].item<float>(), 0.5f);
    EXPECT_FLOAT_EQ(w[4].item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(w[10].item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(w[15].item<float>(), 1.0f);
    EXPECT_FLOAT_EQ(w[19].item<float>(), 0.0f);
    // A second call returns the same tensor, so a caller that changed it in place would change it
    // for everyone.
    EXPECT_TRUE(pexora::_getWindowingArray(20, 5).is_same(w));
}

TEST(DemixTrack, EmptyMixtureGivesEmptyStemsWithoutCallingTheNetwork)
{
    pexora::resetJobStateForTests();
    LambdaNetwork network(scaledStems(2));
    const auto result = pexora::demix_track(configFrom(chunkingYaml(100, 2, 1)), network, torch::zeros({ 2, 0 }),
                                            torch::kCPU, 0, 1);
    EXPECT_FALSE(result.stopped);
    ASSERT_EQ(result.stems.size(), 2u);
    EXPECT_EQ(result.stems[0].second.sizes(), (std::vector<int64_t> { 2, 0 }));
    EXPECT_EQ(network.calls, 0);
}

TEST(DemixTrack, InterruptBeforeTheFirstChunkStopsWithProgressAtTheFileStart)
{
    pexora::resetJobStateForTests();
    {
        // The lock guards job_state; the inner scope releases it before demix_track runs, as one
        // thread cannot lock a std::mutex twice.
        std::lock_guard<std::mutex> lock(pexora::engine_lock);
        pexora::job_state.interrupt_requested = true;
    }
    LambdaNetwork network(scaledStems(2));
    const auto result
        = pexora::demix_track(configFrom(chunkingYaml(100, 2, 1)), network, torch::ones({ 2, 500 }), torch::kCPU, 1, 4);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.error.empty());
    EXPECT_TRUE(result.stems.empty());
    EXPECT_EQ(network.calls, 0);
    std::lock_guard<std::mutex> lock(pexora::engine_lock);
    // File 1 of 4, counted from 0, starts at 1 / 4 = 0.25.
    EXPECT_DOUBLE_EQ(pexora::job_state.job_progress, 0.25);
}

TEST(DemixTrack, NetworkFailuresAndMisfittingOutputStopWithTheError)
{
    pexora::resetJobStateForTests();
    const auto config = configFrom(chunkingYaml(100, 2, 1));
    LambdaNetwork throwing([](const torch::Tensor&) -> torch::Tensor { throw std::runtime_error("boom"); });
    auto result = pexora::demix_track(config, throwing, torch::ones({ 2, 300 }), torch::kCPU, 0, 1);
    EXPECT_TRUE(result.stopped);
    EXPECT_NE(result.error.find("boom"), std::string::npos);

    // The configuration names two stems, so a network that returns three does not fit.
    LambdaNetwork threeStems(scaledStems(3));
    result = pexora::demix_track(config, threeStems, torch::ones({ 2, 300 }), torch::kCPU, 0, 1);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.error.empty());
}

TEST(DemixTrack, SingleStemNetworkWithoutStemAxisBroadcasts)
{
    pexora::resetJobStateForTests();
    const auto config = configFrom(chunkingYaml(100, 2, 2, "[a, b]", "  target_instrument: b\n"));
    // The output has the batch's own shape, with no axis for stems; the one target, b, must still
    // come back as one stem.
    LambdaNetwork network([](const torch::Tensor& batch) { return batch * 3.0; });
    const auto mixture = torch::randn({ 2, 333 });
    const auto result = pexora::demix_track(config, network, mixture, torch::kCPU, 0, 1);
    ASSERT_FALSE(result.stopped) << result.error;
    ASSERT_EQ(result.stems.size(), 1u);
    EXPECT_EQ(result.stems[0].first, "b");
    EXPECT_TRUE(torch::allclose(result.stems[0].second, mixture * 3.0, 1e-4, 1e-5));
}

TEST(DemixTrackDemucs, AveragesOverlapsPlainlyOverTheFullStemList)
{
    pexora::resetJobStateForTests();
    // Here target_instrument does not narrow the result as it does in demix_track: both a and b
    // come back.
    const auto config = configFrom("inference: {num_overlap: 4, batch_size: 3}\ntraining: {instruments: [a, b], "
                                   "target_instrument: b, segment: 1, samplerate: 64, use_amp: false}\n",
                                   pexora::model_types::demucs);
    // The stems are multiples of each chunk: a plain mean of the overlapping
    // predictions gives the multiple of the mixture back.
    LambdaNetwork network(scaledStems(2));
    const auto mixture = torch::randn({ 2, 301 });
    const auto result = pexora::demix_track_demucs(config, network, mixture, torch::kCPU, 0, 1);
    ASSERT_FALSE(result.stopped);
    ASSERT_EQ(result.stems.size(), 2u);
    EXPECT_TRUE(torch::allclose(result.stems[1].second, mixture * 2.0, 1e-4, 1e-5));
}
}
