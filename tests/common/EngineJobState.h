#pragma once

#include <mutex>

#include "service/JobState.h"

// Back to the job record the engine loads with, so that several jobs can run
// in one test process.
inline void resetEngineJobState()
{
    std::lock_guard<std::mutex> lock(pexora::engine_lock);
    pexora::job_state = pexora::JobState {};
}
