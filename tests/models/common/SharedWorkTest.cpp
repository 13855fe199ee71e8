/*
 * Checks how tasks and the pieces of work they share are spread over threads, and that the
 * caller's gradient mode and a task's exception cross thread boundaries. Atomic flags force the
 * interleaving that the first test needs, with timed waits so that a wrong schedule fails instead
 * of hanging.
 */
#include <gtest/gtest.h>

#include <torch/torch.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "models/common/SharedWork.h"

namespace
{
// Gives up after three seconds and returns the flag's state at that moment.
bool waitFor(const std::atomic<bool>& flag)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!flag && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}
}

TEST(RunTasks, AThreadWhoseTaskHasEndedRunsAnotherTasksPieces)
{
    // Defined first: the process's pool has one thread (the pool only grows).
    // Two threads: task 1 runs on the pool's one thread and shares its work
    // in two pieces; it runs piece 0 itself, which waits for piece 1 to
    // start. Only the caller, done with task 0, is left to take piece 1.
    std::atomic<bool> secondStarted { false }, pieceStarted { false };
    std::thread::id pieceThread;
    const auto caller = std::this_thread::get_id();
    pexora::runTasks(
        2,
        [&](int task) {
            if (task == 0)
            {
                // Keeps the caller busy until task 1 has started elsewhere; otherwise the caller
                // could finish task 0 and take task 1 as well.
                waitFor(secondStarted);
                return;
            }
            secondStarted = true;
            const pexora::SharedWorkScope sharing(2, 1);
            pexora::shareWork(2, [&](int piece) {
                if (piece == 0)
                    waitFor(pieceStarted);
                else
                {
                    // Stored before the flag is raised. If no other thread took piece 1, piece 0
                    // would time out and the id would not be the caller's.
                    pieceThread = std::this_thread::get_id();
                    pieceStarted = true;
                }
            });
        },
        2);
    EXPECT_TRUE(secondStarted);
    EXPECT_EQ(pieceThread, caller);
}

TEST(RunTasks, RunsEveryTaskOnceUnderTheCallersModesAndRethrowsAFailure)
{
    for (const int count : { 1, 2, 5 })
    {
        SCOPED_TRACE(std::to_string(count) + " tasks");
        std::vector<int> runs(static_cast<size_t>(count), 0);
        std::mutex lock;
        bool allWithoutGradients = true;
        {
            // Gradient mode is thread-local, so the pool's threads see it switched off only if
            // runTasks carries it over.
            torch::NoGradGuard noGradients;
            pexora::runTasks(
                count,
                [&](int task) {
                    // The counters are separate elements, but the shared bool is read and written
                    // by every task.
                    std::lock_guard<std::mutex> guard(lock);
                    ++runs[static_cast<size_t>(task)];
                    allWithoutGradients = allWithoutGradients && !torch::GradMode::is_enabled();
                },
                3);
        }
        EXPECT_EQ(runs, std::vector<int>(static_cast<size_t>(count), 1));
        EXPECT_TRUE(allWithoutGradients);
    }
    EXPECT_THROW(pexora::runTasks(
                     3,
                     [](int task) {
                         if (task == 2)
                             throw std::runtime_error("task 2");
                     },
                     3),
                 std::runtime_error);
}
