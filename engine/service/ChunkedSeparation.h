#pragma once

#include <string>
#include <utility>
#include <vector>

#include <torch/torch.h>

#include "models/common/SeparationNetwork.h"
#include "service/SeparationConfig.h"

namespace pexora
{
// Fade-in ramp from 0 to 1, ones, fade-out ramp from 1 to 0 (host memory).
using CrossfadeWindow = torch::Tensor;

// What a chunked separation returns: stem name -> channels x samples (host,
// float32) in the order of the stem selection, and whether it stopped early.
struct DemixResult
{
    std::vector<std::pair<std::string, torch::Tensor>> stems;
    bool stopped = false;
    // Set when the stop came from an error rather than an interrupt.
    std::string error;
};

// The progress fraction of one file never passes this cap.
inline constexpr double progressCap = 1.0;

// The window for (length, fade length); equal arguments return the same shared
// tensor, which callers must not modify.
CrossfadeWindow _getWindowingArray(int64_t windowLength, int64_t fadeLength);

// Separates one mixture (channels x samples) in overlapping chunks with a
// cross-fade window, publishing progress and polling the interrupt flag once
// per chunk. Errors are printed and returned as a stop.
DemixResult demix_track(const SeparationConfig& config, SeparationNetwork& network, torch::Tensor mixture,
                        const torch::Device& device, int64_t fileIndex, int64_t fileCount);
}
