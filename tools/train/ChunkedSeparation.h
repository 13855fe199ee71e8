#pragma once

#include <torch/torch.h>

#include <functional>

namespace drumtraining
{
struct ChunkSettings
{
    int64_t chunkFrames = 44100 * 3;
    int64_t overlap = 2;    // chunks covering each sample
    int64_t batchSize = 1;  // chunks per network call
};

// Separates a whole track (channels x samples) with a network that maps
// chunks x channels x samples to chunks x stems x channels x samples:
// overlapping chunks, cross-faded with a triangular window, the edges of the
// track padded by reflection. Returns stems x channels x samples.
torch::Tensor separateTrack(const std::function<torch::Tensor(const torch::Tensor&)>& network,
    const torch::Tensor& mixture, const ChunkSettings& settings);
}
