/*
 * Runs a body on its own thread and keeps a shared handle to it in a process-wide registry until
 * `joinWorkers` takes it out. The end of a body is signalled through `ended` and `done` under the
 * worker's mutex, which lets many threads wait while one joins.
 */
#include "service/WorkerThread.h"

namespace pexora
{
namespace
{
std::mutex registryMutex;
std::vector<std::shared_ptr<WorkerThread>>& registry()
{
    static std::vector<std::shared_ptr<WorkerThread>> workers;
    return workers;
}
}

WorkerThread::WorkerThread(std::function<void()> body)
{
    thread = std::thread([this, body = std::move(body)] {
        try
        {
            body();
        }
        catch (...)
        {
        }
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        done.notify_all();
    });
}

WorkerThread::~WorkerThread()
{
    if (thread.joinable())
    {
        // A thread cannot join itself, so a handle dropped last on the worker's own thread
        // detaches.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

bool WorkerThread::finished() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
}

void WorkerThread::wait() const
{
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return ended; });
}

void WorkerThread::join()
{
    wait();
    if (thread.joinable())
        thread.join();
}

void joinWorkers(bool onlyFinished)
{
    std::vector<std::shared_ptr<WorkerThread>> toJoin;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto& workers = registry();
        for (auto it = workers.begin(); it != workers.end();)
        {
            if (!onlyFinished || (*it)->finished())
            {
                // Taken out under the lock, so two concurrent calls never join the same worker.
                toJoin.push_back(*it);
                it = workers.erase(it);
            }
            else
                ++it;
        }
    }
    // Joined without the registry lock, so a running body can still start workers meanwhile.
    for (auto& w : toJoin)
        w->join();
}

std::shared_ptr<WorkerThread> startWorkerThread(std::function<void()> body)
{
    auto worker = std::make_shared<WorkerThread>(std::move(body));
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().push_back(worker);
    return worker;
}
}
