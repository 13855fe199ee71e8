#pragma once

#include <torch/torch.h>

#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// Chunks of the mixture stacked on a new first axis: chunks x channels x samples.
using AudioChunkBatch = torch::Tensor;

// Per chunk: stems x channels x samples, in the order of the configured stem
// selection; a single-stem network may return chunks x channels x samples.
using StemChunkBatch = torch::Tensor;

// What the engine's chunked separation calls on every network family.
class SeparationNetwork : public torch::nn::Module
{
public:
    ~SeparationNetwork() override = default;
    virtual StemChunkBatch separate(const AudioChunkBatch& mixture) = 0;

    // Tables the network computes from its options rather than learns, under
    // the names a checkpoint may carry them by. Loading accepts such entries
    // only when they hold these values.
    virtual std::vector<std::pair<std::string, torch::Tensor>> derivedTensors() const { return {}; }

    // Converts, once after loading, the weights of the network's matrix
    // products to bfloat16, for separation inside the mixed-precision
    // context. A network whose steps are not ready for that changes nothing
    // and returns false: it then runs in float32.
    virtual bool prepareBfloat16Products() { return false; }

    // Whether prepareBfloat16Products converted the weights.
    bool bfloat16Products() const { return productsInBfloat16; }

protected:
    bool productsInBfloat16 = false;
};

using SeparationNetworkPtr = std::shared_ptr<SeparationNetwork>;
}
