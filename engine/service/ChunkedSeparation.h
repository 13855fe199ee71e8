#pragma once

#include <string>
#include <utility>
#include <vector>

#include <torch/torch.h>

#include "models/common/SeparationNetwork.h"
#include "models/common/SeparationConfig.h"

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

// Takes a separation's result piece by piece.
class StemSink
{
public:
    virtual ~StemSink() = default;
    // Once, before the first piece: the stems in the order of the pieces'
    // first axis, the channel count and the result's length in samples.
    virtual void begin(const std::vector<std::string>& stems, int64_t channels, int64_t length) = 0;
    // Samples [from, from + n) of the result, stems x channels x n (host,
    // float32, possibly strided, valid only during the call). The pieces
    // follow each other without gaps.
    virtual void write(int64_t from, const torch::Tensor& piece) = 0;
};

// Separates one mixture (channels x samples) in overlapping chunks with a
// cross-fade window, publishing progress and polling the interrupt flag once
// per chunk. Each stretch of the result goes to `sink` as soon as no later
// chunk reaches it, so only a batch's reach of the output is held. Errors of
// the separation are printed and returned as a stop; an error raised by the
// sink reaches the caller unchanged. The returned stem map is empty.
DemixResult demix_track_streamed(const SeparationConfig& config, SeparationNetwork& network, torch::Tensor mixture,
                                 const torch::Device& device, int64_t fileIndex, int64_t fileCount, StemSink& sink);

// Batches whose chunks lie wholly in the trimmed end border are skipped; the
// tests turn that off to compare against the full run.
void computePaddingOnlyBatchesForTests(bool on);

// demix_track_streamed with the whole result collected into the stem map.
DemixResult demix_track(const SeparationConfig& config, SeparationNetwork& network, torch::Tensor mixture,
                        const torch::Device& device, int64_t fileIndex, int64_t fileCount);
}
