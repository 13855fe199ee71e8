#include "training/trainer/BatchThreads.h"

#include "training/trainer/TrainingThreads.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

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
    // The steps' workers share the cores: at their priority a batch thread
    // takes a core from one worker while the others wait for it at their next
    // join. At the lowest it runs in the workers' idle moments, and at full
    // speed while a step waits for its batch. (Linux: a thread's own nice value.)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), batchThreadNice);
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
