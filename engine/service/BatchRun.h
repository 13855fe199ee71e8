#pragma once

#include <cstdint>

#include <torch/torch.h>

#include "models/common/SeparationNetwork.h"
#include "service/EngineOptions.h"
#include "service/SeparationConfig.h"

namespace pexora
{
// Every input file is separated at this rate.
inline constexpr int separationRate = 44100;

// Entries listed in the input folder, and entries whose stems were all written.
extern int64_t file_count;
extern int64_t done_count;

// Separates every file of the input folder into one file per stem in the
// stems folder, keeping the job's progress and completion up to date.
void run_folder(SeparationNetwork& network, const JobOptions& options, const SeparationConfig& config,
                const torch::Device& device, bool noConsoleDisplay);
}
