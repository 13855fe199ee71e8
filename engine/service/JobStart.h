#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace pexora
{
// Parses the start command's arguments and, unless a worker is still running,
// clears a leftover interrupt request and failure and starts the job's
// worker. Throws OptionError for an argument list the parser refuses.
void init(const std::vector<std::string>& arguments);

// True while a started worker has not ended.
bool jobIsRunning();

// Holds off every other start (init takes it too) while the holder decides
// its reply.
std::unique_lock<std::recursive_mutex> lockJobStart();
}
