#include <gtest/gtest.h>

#include <torch/torch.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ComputeThreadCount.h"
#include "models/common/CallerModeParallel.h"

TEST(ForEachPieceInCallerModes, RunsEveryPieceOnceUnderTheCallersModes)
{
    const ComputeThreadCount threads(3);
    for (const int64_t count : { 0, 1, 2, 7, 100 })
    {
        SCOPED_TRACE(std::to_string(count) + " pieces");
        std::vector<int> runs(static_cast<size_t>(count), 0);
        std::mutex lock;
        bool allInInferenceMode = true;
        {
            c10::InferenceMode inference;
            pexora::forEachPieceInCallerModes(count, [&](int64_t piece) {
                std::lock_guard<std::mutex> guard(lock);
                ++runs.at(static_cast<size_t>(piece));
                allInInferenceMode = allInInferenceMode && c10::InferenceMode::is_enabled();
            });
        }
        EXPECT_EQ(runs, std::vector<int>(static_cast<size_t>(count), 1));
        EXPECT_TRUE(allInInferenceMode);
    }
}

// A thread held up on its first piece leaves all the others to the other
// thread, which an even split of the pieces between the two would not.
TEST(ForEachPieceInCallerModes, AHeldUpThreadLeavesTheRestToTheOthers)
{
    const ComputeThreadCount threads(2);
    constexpr int64_t count = 10;
    std::atomic<int64_t> done { 0 };
    std::atomic<bool> othersFinishedFirst { false };
    std::mutex lock;
    std::set<std::thread::id> ids;
    pexora::forEachPieceInCallerModes(count, [&](int64_t piece) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(std::this_thread::get_id());
        }
        if (piece == 0)
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (done < count - 1 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            othersFinishedFirst = done == count - 1;
        }
        ++done;
    });
    EXPECT_EQ(done, count);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_TRUE(othersFinishedFirst);
}

// Inside another parallel region the pieces run on the calling thread.
TEST(ForEachPieceInCallerModes, RunsOnTheCallingThreadInsideAParallelRegion)
{
    const ComputeThreadCount threads(2);
    std::atomic<int64_t> pieces { 0 }, elsewhere { 0 };
    at::parallel_for(0, 2, 1, [&](int64_t, int64_t) {
        const auto caller = std::this_thread::get_id();
        pexora::forEachPieceInCallerModes(5, [&](int64_t) {
            ++pieces;
            if (std::this_thread::get_id() != caller)
                ++elsewhere;
        });
    });
    EXPECT_EQ(pieces, 10);
    EXPECT_EQ(elsewhere, 0);
}
