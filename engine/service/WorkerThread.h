#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pexora
{
// A thread that any number of threads may wait for at once. The thread itself
// is joined by joinWorkers(), never by the waiters, so the worker may drop its
// own handle when it ends.
class WorkerThread
{
public:
    explicit WorkerThread(std::function<void()> body);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool finished() const;
    void wait() const;

private:
    friend void joinWorkers(bool onlyFinished);
    void join();

    mutable std::mutex mutex;
    mutable std::condition_variable done;
    bool ended = false;
    std::thread thread;
};

// Starts `body` on a new registered worker thread. Exceptions escaping the
// body end the thread quietly; the body reports its own failures.
std::shared_ptr<WorkerThread> startWorkerThread(std::function<void()> body);

// Joins every worker started in this process (or only those that ended).
void joinWorkers(bool onlyFinished);
}
