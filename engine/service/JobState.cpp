/*
 * Holds the state that the job and the control connections share, and the slot for the current
 * worker. engine_lock guards job_state, the slot is accessed through atomic shared_ptr operations,
 * and reportMutex guards the last printed progress. get_progress copies the state for a reply,
 * interrupt stops the worker and resets the state, and reportJobFailure records why a job failed.
 */
#include "service/JobState.h"

#include <cmath>
#include <sstream>

#include "service/EngineLog.h"
#include "service/ErrorReason.h"

namespace pexora
{
JobState job_state;
std::mutex engine_lock;

namespace
{
std::shared_ptr<WorkerThread> worker_thread;

// Progress is printed once it moved by this much since the last print.
constexpr double reportThreshold = 0.05;
// Lies far enough below zero that a first progress of 0 already counts as a move and is printed.
constexpr double initialReported = -1.0;
double last_reported_progress = initialReported;
std::mutex reportMutex;

std::string boolText(bool b)
{
    return b ? "True" : "False";
}
}

std::shared_ptr<WorkerThread> currentWorker()
{
    return std::atomic_load(&worker_thread);
}
void setWorker(std::shared_ptr<WorkerThread> worker)
{
    std::atomic_store(&worker_thread, std::move(worker));
}
void clearWorker()
{
    std::atomic_store(&worker_thread, std::shared_ptr<WorkerThread>());
}
void clearWorkerIf(const std::shared_ptr<WorkerThread>& waited)
{
    // Clears the slot only while it still holds the awaited worker, so one set in the meantime
    // stays. The copy is needed because a failed exchange overwrites expected.
    auto expected = waited;
    std::atomic_compare_exchange_strong(&worker_thread, &expected, std::shared_ptr<WorkerThread>());
}

ProgressReport get_progress()
{
    ProgressReport report;
    {
        std::lock_guard<std::mutex> lock(engine_lock);
        report.progress = job_state.job_progress;
        report.completed = job_state.job_completed;
        report.error = job_state.job_error;
    }
    // Taken after engine_lock is released, so printing does not hold up the job. After a print at
    // 0, 0.03 stays silent and 0.06 is printed; a fall of that size is printed too.
    std::lock_guard<std::mutex> lock(reportMutex);
    if (std::fabs(report.progress - last_reported_progress) >= reportThreshold)
    {
        std::ostringstream line;
        line << "Progress: " << report.progress << ", completed: " << boolText(report.completed);
        printLine(line.str());
        last_reported_progress = report.progress;
    }
    return report;
}

nlohmann::ordered_json interrupt()
{
    printLine("Interrupt requested");
    {
        std::lock_guard<std::mutex> lock(engine_lock);
        job_state.interrupt_requested = true;
    }
    if (auto worker = currentWorker())
    {
        // Waits without holding engine_lock; a worker that needed the lock to finish would
        // otherwise block forever.
        worker->wait();
        clearWorkerIf(worker);
    }
    {
        std::lock_guard<std::mutex> lock(engine_lock);
        // Reset only after the wait, so nothing the ending worker wrote remains for the next
        // progress reply.
        job_state.job_completed = false;
        job_state.job_progress = progressStartValue;
        job_state.interrupt_requested = false;
        job_state.job_error.clear();
    }
    printLine("Interrupt done, worker stopped");
    return { { "status", "interrupted" } };
}

void reportJobFailure(const std::string& message)
{
    std::lock_guard<std::mutex> lock(engine_lock);
    job_state.job_completed = false;
    const auto plain = plainErrorText(message);
    // The text must not be empty, because a progress reply carries "error" only when there is
    // text, and plainErrorText returns nothing for a pure backtrace.
    job_state.job_error = plain.empty() ? "the separation job failed" : plain;
}
}
