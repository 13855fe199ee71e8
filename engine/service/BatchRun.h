#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>

#include <torch/torch.h>

#include "models/common/SeparationNetwork.h"
#include "service/AudioFiles.h"
#include "service/EngineOptions.h"
#include "models/common/SeparationConfig.h"

namespace pexora
{
// Every input file is separated at this rate.
inline constexpr int separationRate = 44100;

// The most memory one file's separation may take. A longer file is refused,
// naming it, before it can exhaust the machine.
inline constexpr int64_t separationMemoryBound = int64_t(8) << 30;

// The longest input, in seconds, whose separation into `stemCount` stems
// written at `outputRate` stays within the memory bound.
double longestSeparableSeconds(int64_t stemCount, int outputRate);

// Entries listed in the input folder, and entries whose stems were all written.
extern int64_t file_count;
extern int64_t done_count;

// Reads the input folder's first file on a thread of its own from its
// construction on, under the limits the batch run sets, so that the job
// builds its model meanwhile. Destroying it waits for the read.
class FirstFileReadAhead
{
public:
    FirstFileReadAhead(const JobOptions& options, const SeparationConfig& config);
    ~FirstFileReadAhead();
    FirstFileReadAhead(const FirstFileReadAhead&) = delete;
    FirstFileReadAhead& operator=(const FirstFileReadAhead&) = delete;

    // The samples read ahead when `path` is the file read, once; the read's
    // error is thrown here. None for any other file.
    std::optional<AudioData> take(const std::filesystem::path& path);

private:
    std::filesystem::path path;
    std::future<AudioData> reading;
};

// Separates every file of the input folder into one file per stem in the
// stems folder, keeping the job's progress and completion up to date; the
// first file's samples come from `readAhead` when given.
void run_folder(SeparationNetwork& network, const JobOptions& options, const SeparationConfig& config,
                const torch::Device& device, bool noConsoleDisplay, FirstFileReadAhead* readAhead = nullptr);
}
