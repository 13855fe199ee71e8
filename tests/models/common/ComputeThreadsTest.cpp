#include <gtest/gtest.h>
#include <torch/torch.h>

#include <filesystem>
#include <set>

#include "models/common/ComputeThreads.h"

namespace
{
std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// A library operation large enough to run on the whole team.
void runOnTeam()
{
    auto x = torch::ones({ int64_t(1) << 20 });
    x.add_(1.0);
    ASSERT_EQ(x.sum().item<double>(), 2.0 * static_cast<double>(int64_t(1) << 20));
}
}

TEST(ComputeThreads, ResizingStartsNoThreadsBesideTheTeam)
{
    const int before = at::get_num_threads();
    // Run alone in its process (as CTest runs each test): the process's
    // threads are this one and the team's, whose pool threads OpenMP ends and
    // starts anew as the team shrinks and grows.
    for (int round = 0; round < 3; ++round)
        for (const int count : { 3, 2 })
        {
            pexora::setComputeThreads(count);
            EXPECT_EQ(at::get_num_threads(), count);
            runOnTeam();
        }
    pexora::setComputeThreads(3);
    runOnTeam();
    EXPECT_EQ(threadIds().size(), 3u);
    pexora::setComputeThreads(before);
}

TEST(ComputeThreads, BusyCoresGetNoThreadAndAtLeastOneThreadRuns)
{
    struct Case
    {
        int allowed;
        double others;
        int threads;
    };
    for (const auto& c : std::vector<Case> { { 2, 0.0, 2 },
                                             { 8, 0.2, 8 }, // a light load takes no core
                                             { 8, 0.3, 7 }, // more than a quarter of one core does
                                             { 8, 1.0, 7 },
                                             { 8, 1.2, 7 },
                                             { 8, 1.3, 6 },
                                             { 8, 4.0, 4 },
                                             { 15, 4.1, 11 },
                                             { 4, 9.0, 1 }, // never fewer than one
                                             { 1, 0.0, 1 } })
    {
        SCOPED_TRACE(std::to_string(c.allowed) + " CPUs, others " + std::to_string(c.others));
        EXPECT_EQ(pexora::threadsBesideLoad(c.allowed, c.others), c.threads);
    }
}

// Up to a tick per CPU of rounding must stay within a quarter core over the
// window: four ticks per CPU, never under 50 ms.
TEST(ComputeThreads, TheLoadIsMeasuredOverFourTicksPerCpu)
{
    EXPECT_DOUBLE_EQ(pexora::shortestLoadWindow(8, 100.0), 0.32);
    EXPECT_DOUBLE_EQ(pexora::shortestLoadWindow(15, 100.0), 0.6);
    EXPECT_DOUBLE_EQ(pexora::shortestLoadWindow(2, 100.0), 0.08);
    EXPECT_DOUBLE_EQ(pexora::shortestLoadWindow(1, 100.0), 0.05);
    EXPECT_DOUBLE_EQ(pexora::shortestLoadWindow(8, 1000.0), 0.05);
    EXPECT_DOUBLE_EQ(pexora::shortestLoadWindow(0, 100.0), 0.05);
}

TEST(ComputeThreads, BusyTimeCountsAllButIdleAndIowaitOnTheListedCpus)
{
    const std::string stat = "cpu  900 0 900 9000 90 0 0 0 0 0\n"
                             "cpu0 100 10 20 1000 50 3 2 1 40 0\n"
                             "cpu1 200 0 0 500 500 0 0 0 0 0\n"
                             "cpu12 7 0 0 0 0 0 0 0 0 0\n"
                             "intr 12345 1 2\n"
                             "ctxt 999\n";
    EXPECT_DOUBLE_EQ(pexora::busyCpuSeconds(stat, { 0 }, 100.0), 1.36); // guest time is inside user
    EXPECT_DOUBLE_EQ(pexora::busyCpuSeconds(stat, { 0, 1 }, 100.0), 3.36);
    EXPECT_DOUBLE_EQ(pexora::busyCpuSeconds(stat, { 12 }, 100.0), 0.07);
    EXPECT_DOUBLE_EQ(pexora::busyCpuSeconds(stat, { 1, 5 }, 100.0), 2.0);
    EXPECT_DOUBLE_EQ(pexora::busyCpuSeconds(stat, {}, 100.0), 0.0);
}
