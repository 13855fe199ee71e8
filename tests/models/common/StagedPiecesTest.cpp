#include <gtest/gtest.h>

#include <torch/torch.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ComputeThreadCount.h"
#include "models/common/StagedPieces.h"

namespace
{
using pexora::PieceGroups;
}

TEST(ForEachPieceInTwoStages, RunsEveryPieceOnceUnderTheCallersModes)
{
    const ComputeThreadCount threads(3);
    // Groups 0..2; first-stage pieces that straddle two groups.
    const std::vector<PieceGroups> first { { 0, 0 }, { 0, 1 }, { 1, 1 }, { 1, 2 }, { 2, 2 } };
    const std::vector<PieceGroups> second { { 0, 0 }, { 0, 0 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 2, 2 } };
    std::vector<int> firstRuns(first.size()), secondRuns(second.size());
    std::mutex lock;
    bool allInInferenceMode = true;
    {
        c10::InferenceMode inference;
        pexora::forEachPieceInTwoStages(
            3, first,
            [&](int64_t i) {
                std::lock_guard<std::mutex> guard(lock);
                ++firstRuns.at(static_cast<size_t>(i));
                allInInferenceMode = allInInferenceMode && c10::InferenceMode::is_enabled();
            },
            second,
            [&](int64_t j) {
                std::lock_guard<std::mutex> guard(lock);
                ++secondRuns.at(static_cast<size_t>(j));
                allInInferenceMode = allInInferenceMode && c10::InferenceMode::is_enabled();
            });
    }
    EXPECT_EQ(firstRuns, std::vector<int>(first.size(), 1));
    EXPECT_EQ(secondRuns, std::vector<int>(second.size(), 1));
    EXPECT_TRUE(allInInferenceMode);
    // No pieces at all, or only one stage's.
    int runs = 0;
    pexora::forEachPieceInTwoStages(
        1, {}, [&](int64_t) { ++runs; }, {}, [&](int64_t) { ++runs; });
    pexora::forEachPieceInTwoStages(
        1, {}, [&](int64_t) { ++runs; }, { { 0, 0 } }, [&](int64_t) { ++runs; });
    EXPECT_EQ(runs, 1);
}

// A second-stage piece starts only after every first-stage piece writing one
// of its groups has ended, while a first-stage piece of another group still
// runs: a thread without first-stage work left starts on the groups done.
TEST(ForEachPieceInTwoStages, ASecondStagePieceWaitsOnlyForItsOwnGroups)
{
    const ComputeThreadCount threads(2);
    // Group 0: pieces 0 and 1; group 1: piece 2, held up until group 0's
    // second-stage piece has run.
    const std::vector<PieceGroups> first { { 0, 0 }, { 0, 0 }, { 1, 1 } };
    const std::vector<PieceGroups> second { { 0, 0 }, { 1, 1 } };
    std::atomic<int> firstEnded[2] = { { 0 }, { 0 } };
    std::atomic<bool> groupZeroSecondRan { false };
    std::atomic<bool> heldUpSawIt { false };
    std::vector<int> endedBefore(second.size(), -1);
    pexora::forEachPieceInTwoStages(
        2, first,
        [&](int64_t i) {
            if (i == 2)
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!groupZeroSecondRan && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                heldUpSawIt = groupZeroSecondRan.load();
            }
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++firstEnded[first[static_cast<size_t>(i)].first];
        },
        second,
        [&](int64_t j) {
            endedBefore[static_cast<size_t>(j)] = firstEnded[j];
            if (j == 0)
                groupZeroSecondRan = true;
        });
    EXPECT_TRUE(heldUpSawIt);
    EXPECT_EQ(endedBefore[0], 2);
    EXPECT_EQ(endedBefore[1], 1);
}

// A failing piece's error reaches the caller, and no thread waits for ever
// on the group it never finished.
TEST(ForEachPieceInTwoStages, AFailureReachesTheCallerWithoutAHang)
{
    for (const int count : { 1, 3 })
    {
        const ComputeThreadCount threads(count);
        std::atomic<int> secondRuns { 0 };
        EXPECT_THROW(pexora::forEachPieceInTwoStages(
                         1, { { 0, 0 }, { 0, 0 } },
                         [](int64_t i) {
                             if (i == 0)
                                 throw std::runtime_error("piece failed");
                         },
                         { { 0, 0 }, { 0, 0 } }, [&](int64_t) { ++secondRuns; }),
                     std::runtime_error);
        EXPECT_EQ(secondRuns, 0) << count << " threads";
    }
}
