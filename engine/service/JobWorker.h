#pragma once

#include "service/EngineOptions.h"

namespace pexora
{
// The job's worker: device, configuration, network, checkpoint, then the batch
// run. A failure is printed and recorded for the progress reply.
void proc_folder(const JobOptions& options);
}
