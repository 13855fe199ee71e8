#include "training/trainer/ShardedStep.h"

#include "models/common/SharedWork.h"

#include <ATen/Parallel.h>
#include <ATen/ThreadLocalState.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pexora
{
namespace
{
// Threads that live as long as the process: a thread made anew for every
// step would start with an empty heap arena and fault in its memory again.
class ShardThreads
{
public:
    static ShardThreads& instance()
    {
        static ShardThreads threads;
        return threads;
    }

    ~ShardThreads()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    // Runs body(1) .. body(count - 1) on the threads and body(0) here.
    void run(int count, const std::function<void(int)>& body)
    {
        std::lock_guard<std::mutex> oneStepAtATime(runMutex);
        while (static_cast<int>(threads.size()) < count - 1)
        {
            const int index = static_cast<int>(threads.size()) + 1;
            threads.emplace_back([this, index] { serve(index); });
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = &body;
            jobCount = count;
            remaining = count - 1;
            callerState.emplace();
            ++generation;
        }
        wake.notify_all();
        body(0);
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return remaining == 0; });
        job = nullptr;
    }

private:
    void serve(int index)
    {
        // A new thread starts with the OpenMP default thread count, which the BLAS follows.
        at::init_num_threads();
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        while (true)
        {
            wake.wait(lock, [&] { return closing || generation != seen; });
            if (closing)
                return;
            seen = generation;
            if (index >= jobCount)
                continue;
            const auto* body = job;
            const at::ThreadLocalState state = *callerState;
            lock.unlock();
            {
                at::ThreadLocalStateGuard modes(state);
                (*body)(index);
            }
            lock.lock();
            if (--remaining == 0)
                done.notify_one();
        }
    }

    std::mutex runMutex;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::vector<std::thread> threads;
    const std::function<void(int)>* job = nullptr;
    std::optional<at::ThreadLocalState> callerState;
    int jobCount = 0;
    int remaining = 0;
    uint64_t generation = 0;
    bool closing = false;
};
}

void runShards(int count, const std::function<void(int shard)>& shard, int threads)
{
    if (count <= 0)
        return;
    const int helpers = std::max(0, threads - count);
    const int pieces = (threads + count - 1) / count;
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    const std::function<void(int)> guarded = [&](int index) {
        try
        {
            const SharedWorkScope sharing(pieces, helpers);
            shard(index);
        }
        catch (...)
        {
            failures[static_cast<std::size_t>(index)] = std::current_exception();
        }
    };
    ShardThreads::instance().run(count, guarded);
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}
}
