#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pexora
{
// Threads that make training batches while steps run: each runs tensor
// operations on itself alone (useOneComputeThread), at the lowest priority
// (batchThreadNice), lives as long as the object (a thread made anew per
// batch starts with an empty heap arena and faults its memory in again) and
// takes jobs in the order they were queued.
class BatchThreads
{
public:
    static constexpr int batchThreadNice = 19;

    explicit BatchThreads(int count);
    // Waits for the jobs that run, drops the queued ones.
    ~BatchThreads();
    BatchThreads(const BatchThreads&) = delete;
    BatchThreads& operator=(const BatchThreads&) = delete;

    void queue(std::function<void()> job);
    int count() const { return static_cast<int>(threads.size()); }

private:
    void serve();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    bool closing = false;
};
}
