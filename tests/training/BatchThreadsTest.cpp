#include "training/trainer/BatchThreads.h"

#include <gtest/gtest.h>

#include <future>

#include <sys/resource.h>
#include <unistd.h>

using namespace pexora;

// Batches are made at the lowest priority, so that they do not take a core
// from a step's workers; the thread that queues them keeps its own.
TEST(BatchThreads, MakeBatchesAtTheLowestPriority)
{
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_LT(before, 19) << "the test needs to start above the lowest priority";
    std::promise<int> seen;
    {
        BatchThreads threads(2);
        threads.queue([&] { seen.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))); });
        EXPECT_EQ(seen.get_future().get(), 19);
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
}
