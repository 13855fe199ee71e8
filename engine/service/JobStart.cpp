#include "service/JobStart.h"

#include "service/EngineLog.h"
#include "service/EngineOptions.h"
#include "service/JobState.h"
#include "service/JobWorker.h"
#include "service/ModelTypes.h"

namespace pexora
{
namespace
{
std::mutex startMutex;  // two starts at once start exactly one worker
}

void init(const std::vector<std::string>& arguments)
{
    printLine("Start command received");
    std::string logged;
    for (const auto& item : arguments)
        if (item.rfind("--start_check_point", 0) != 0)
            logged += (logged.empty() ? "" : " ") + item;
    printLine("Arguments: " + logged);
    {
        std::lock_guard<std::mutex> lock(engine_lock);
        job_state.interrupt_requested = false;
        job_state.job_error.clear();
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

    std::lock_guard<std::mutex> lock(startMutex);
    auto running = currentWorker();
    if (running && !running->finished())
    {
        printLine("A job is already running; nothing started");
        return;
    }
    joinWorkers(true);
    setWorker(startWorkerThread([options] { proc_folder(options); }));
    printLine("Job worker started");
}
}
