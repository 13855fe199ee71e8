#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "service/WorkerThread.h"

namespace pexora
{
// The one record where the connection threads and the job's worker meet.
// Every field is read and written under engine_lock only.
struct JobState
{
    double job_progress = 0.0;
    bool job_completed = false;
    bool interrupt_requested = false;
    // Why the last job failed; empty while none failed. Cleared by every start
    // and reset, so a failed job never looks like success or runs forever.
    std::string job_error;
};

// The value a batch run starts with and every reset writes.
inline constexpr double progressStartValue = 0.0;

extern JobState job_state;
extern std::mutex engine_lock;

// The job's worker thread, empty when none was started; read and written
// atomically (several connection threads may wait for the same worker).
std::shared_ptr<WorkerThread> currentWorker();
void setWorker(std::shared_ptr<WorkerThread> worker);
void clearWorker();
// Clears the handle only while it still refers to `waited`, so a wait that
// ends never drops the handle of a worker started meanwhile.
void clearWorkerIf(const std::shared_ptr<WorkerThread>& waited);

struct ProgressReport
{
    double progress = progressStartValue;
    bool completed = false;
    std::string error;
};

// Reads the progress under the lock and prints it when it moved by at least
// the report threshold since the last printed value.
ProgressReport get_progress();

// Requests a stop, waits for the worker and resets the record to idle.
// Returns the interrupt reply.
nlohmann::ordered_json interrupt();

// Records a job failure for the progress reply.
void reportJobFailure(const std::string& message);
}
