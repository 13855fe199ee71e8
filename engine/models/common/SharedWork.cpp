#include "models/common/SharedWork.h"

#include <ATen/Parallel.h>
#include <ATen/ThreadLocalState.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pexora
{
namespace
{
thread_local int piecesHere = 1;

// The tasks of one runTasks or shareWork call.
struct Batch
{
    const std::function<void(int)>* body = nullptr;
    at::ThreadLocalState callerState;
    std::vector<std::exception_ptr> failures;
    int remaining = 0;
    // Whole shards: a thread waiting for pieces of its own never takes one,
    // or it would wait a whole shard's time before going on.
    bool shards = false;
    std::condition_variable done;
};

struct Task
{
    Batch* batch;
    int index;
};

// One pool for the whole step: any idle thread takes any ready task, a
// shard's own or a piece of any shard's, and a thread waiting for the
// pieces of its own call takes pieces meanwhile. The threads live as long
// as the process: a thread made anew would fault in a heap arena's memory
// again.
class TaskPool
{
public:
    static TaskPool& instance()
    {
        static TaskPool pool;
        return pool;
    }

    ~TaskPool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    void reserve(int count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        while (static_cast<int>(threads.size()) < count)
            threads.emplace_back([this] { serve(); });
    }

    void run(int count, const std::function<void(int)>& body, bool shards)
    {
        Batch batch;
        batch.body = &body;
        batch.failures.resize(static_cast<std::size_t>(count));
        batch.remaining = count;
        batch.shards = shards;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (int k = 1; k < count; ++k)
                queue.push_back({ &batch, k });
            for (auto* waiting : waiters)
                waiting->done.notify_one();
        }
        if (count > 2)
            wake.notify_all();
        else
            wake.notify_one();
        runTask({ &batch, 0 }, false);
        std::unique_lock<std::mutex> lock(mutex);
        while (batch.remaining > 0)
        {
            // Tasks no other thread has taken yet are this thread's to run,
            // then other calls' pieces while its own last ones run elsewhere.
            auto next = std::find_if(queue.begin(), queue.end(), [&](const Task& t) { return t.batch == &batch; });
            if (next == queue.end())
                next = std::find_if(queue.begin(), queue.end(), [](const Task& t) { return !t.batch->shards; });
            if (next != queue.end())
            {
                const auto task = *next;
                queue.erase(next);
                lock.unlock();
                runTask(task, task.batch != &batch);
                lock.lock();
                continue;
            }
            waiters.push_back(&batch);
            batch.done.wait(lock);
            waiters.erase(std::find(waiters.begin(), waiters.end(), &batch));
        }
        lock.unlock();
        for (const auto& failure : batch.failures)
            if (failure)
                std::rethrow_exception(failure);
    }

private:
    void runTask(const Task& task, bool elsewhere)
    {
        try
        {
            if (elsewhere)
            {
                at::ThreadLocalStateGuard modes(task.batch->callerState);
                (*task.batch->body)(task.index);
            }
            else
                (*task.batch->body)(task.index);
        }
        catch (...)
        {
            task.batch->failures[static_cast<std::size_t>(task.index)] = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (--task.batch->remaining == 0)
            task.batch->done.notify_one();
    }

    void serve()
    {
        // A new thread starts with the OpenMP default thread count, which the BLAS follows.
        at::init_num_threads();
        std::unique_lock<std::mutex> lock(mutex);
        while (true)
        {
            wake.wait(lock, [&] { return closing || !queue.empty(); });
            if (closing)
                return;
            const auto task = queue.front();
            queue.pop_front();
            lock.unlock();
            runTask(task, true);
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    std::vector<Batch*> waiters;
    std::vector<std::thread> threads;
    bool closing = false;
};
}

int sharedWorkPieces()
{
    return piecesHere;
}

void shareWork(int count, const std::function<void(int piece)>& piece)
{
    if (count <= 0)
        return;
    const int pieces = piecesHere;
    piecesHere = 1;
    try
    {
        if (count == 1)
            piece(0);
        else
            TaskPool::instance().run(count, piece, false);
    }
    catch (...)
    {
        piecesHere = pieces;
        throw;
    }
    piecesHere = pieces;
}

void runTasks(int count, const std::function<void(int task)>& task, int threads)
{
    if (count <= 0)
        return;
    TaskPool::instance().reserve(std::max(count, threads) - 1);
    if (count == 1)
        task(0);
    else
        TaskPool::instance().run(count, task, true);
}

SharedWorkScope::SharedWorkScope(int pieces, int helpers) : before(piecesHere)
{
    if (helpers > 0)
        TaskPool::instance().reserve(helpers);
    piecesHere = helpers > 0 ? std::max(1, pieces) : 1;
}

SharedWorkScope::~SharedWorkScope()
{
    piecesHere = before;
}
}
