#include "training/trainer/BatchThreads.h"

#include "training/trainer/TrainingThreads.h"

#include <algorithm>

namespace pexora
{
BatchThreads::BatchThreads(int count)
{
    for (int i = 0; i < std::max(1, count); ++i)
        threads.emplace_back([this] { serve(); });
}

BatchThreads::~BatchThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        jobs.clear();
    }
    wake.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void BatchThreads::queue(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void BatchThreads::serve()
{
    useOneComputeThread();
    std::unique_lock<std::mutex> lock(mutex);
    while (true)
    {
        wake.wait(lock, [this] { return closing || !jobs.empty(); });
        if (closing)
            return;
        auto job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}
}
