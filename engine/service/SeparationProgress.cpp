/*
 * Publishes a job's overall progress and reads the interrupt flag in one locked step, so both
 * belong to the same moment.
 */
#include "service/SeparationProgress.h"

#include <algorithm>

#include "service/ChunkedSeparation.h"
#include "service/EngineLog.h"
#include "service/JobState.h"

namespace pexora
{
bool publishChunkProgress(int64_t fileIndex, int64_t fileCount, double fraction, const char* interruptMessage)
{
    std::lock_guard<std::mutex> lock(engine_lock);
    // Index 1 of 4 at fraction 0.5 gives 1.5 / 4 = 0.375 if the cap is no lower; a count of 0
    // divides by 1.
    job_state.job_progress = (static_cast<double>(fileIndex) + std::min(fraction, progressCap))
                             / static_cast<double>(std::max<int64_t>(fileCount, 1));
    if (!job_state.interrupt_requested)
        return false;
    if (interruptMessage != nullptr)
        printLine(interruptMessage);
    return true;
}
}
