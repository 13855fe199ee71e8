#pragma once

#include <cstdint>
#include <string>

namespace pexora
{
// Under engine_lock: publishes (file index + min(fraction, cap)) / file count
// as the job's progress and tells whether an interrupt was requested. When
// `interruptMessage` is given it is printed while the lock is still held.
bool publishChunkProgress(int64_t fileIndex, int64_t fileCount, double fraction,
                          const char* interruptMessage = nullptr);
}
