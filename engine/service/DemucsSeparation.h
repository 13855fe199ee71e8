#pragma once

#include "service/ChunkedSeparation.h"

namespace pexora
{
// Chunked separation for the Demucs model type: chunk length from the training
// section, no window and no border padding (overlaps are plainly averaged),
// short chunks zero-padded, every stem of the stem list. Errors propagate.
DemixResult demix_track_demucs(const SeparationConfig& config, SeparationNetwork& network, torch::Tensor mixture,
                               const torch::Device& device, int64_t fileIndex, int64_t fileCount);
}
