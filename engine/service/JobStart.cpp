#include "service/JobStart.h"

#include "service/EngineLog.h"
#include "service/EngineOptions.h"
#include "service/JobState.h"
#include "service/JobWorker.h"
#include "models/common/ModelTypes.h"

namespace pexora
{
namespace
{
std::recursive_mutex startMutex; // two starts at once start exactly one worker
}

bool jobIsRunning()
{
    const auto running = currentWorker();
    return running && !running->finished();
}

std::unique_lock<std::recursive_mutex> lockJobStart()
{
    return std::unique_lock<std::recursive_mutex>(startMutex);
}

void init(const std::vector<std::string>& arguments)
{
    printLine("Start command received");
    std::string logged;
    for (const auto& item : arguments)
        if (item.rfind("--start_check_point", 0) != 0)
            logged += (logged.empty() ? "" : " ") + item;
    printLine("Arguments: " + logged);
    // An ignored start is not parsed: refused arguments end this connection,
    // and with it the running job, which its own client would then wait for forever.
    const auto lock = lockJobStart();
    if (jobIsRunning())
    {
        printLine("A job is already running; nothing started");
        return;
    }
    JobOptions options;
    try
    {
        options = parseJobOptions(arguments);
    }
    catch (const OptionError& e)
    {
        printErrorLine(jobOptionsUsage());
        printErrorLine(std::string("error: ") + e.what());
        throw;
    }
    if (!options.model_type)
        options.model_type = defaultModelType;

    // Only a start that runs clears the last job's leftovers: an ignored one
    // must not swallow an interrupt meant for the running job.
    {
        std::lock_guard<std::mutex> stateLock(engine_lock);
        job_state.interrupt_requested = false;
        job_state.job_error.clear();
    }
    joinWorkers(true);
    setWorker(startWorkerThread([options] { proc_folder(options); }));
    printLine("Job worker started");
}
}
