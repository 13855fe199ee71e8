#pragma once

#include "models/common/SeparationNetwork.h"
#include "models/common/SeparationConfig.h"

namespace engine_test
{
// Model type of a tiny network for engine tests: stem k = mixture x gain[k].
// Model options: stems (required), delay_ms (sleep per call), fail (a tensor-library
// error, backtrace and all, on every call). Any other option is an error naming it.
inline constexpr const char* testModelType = "test_gain";

class GainNetwork : public pexora::SeparationNetwork
{
public:
    GainNetwork(int64_t stems, int delayMs, bool fail);
    pexora::StemChunkBatch separate(const pexora::AudioChunkBatch& mixture) override;

    torch::Tensor gain;

private:
    int delayMs;
    bool fail;
};

pexora::SeparationNetworkPtr buildGainNetwork(const pexora::SeparationConfig& config);

// Adds the test model type to the engine's factory.
void registerTestNetwork();
}
