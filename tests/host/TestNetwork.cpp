/*
 * Supplies a small network that multiplies the mixture by one gain per stem, with an optional
 * delay or forced error. A builder turns the "model" config section into an instance, and a static
 * initializer registers that builder under the test model type at load time.
 */
#include "TestNetwork.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "service/ModelFactory.h"

namespace engine_test
{
GainNetwork::GainNetwork(int64_t stems, int delay, bool failing) : delayMs(delay), fail(failing)
{
    // Starting from ones, each stem equals the mixture until other gains are loaded or set.
    gain = register_parameter("gain", torch::ones({ stems }));
}

pexora::StemChunkBatch GainNetwork::separate(const pexora::AudioChunkBatch& mixture)
{
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // A tensor-library error, so that its backtrace meets the engine's reply.
    TORCH_CHECK(!fail, "test network failure");
    // Broadcasting adds the stem axis: a mixture of shape [2, 2, 1000] with 4 gains gives [2, 4,
    // 2, 1000].
    return mixture.unsqueeze(1) * gain.view({ 1, -1, 1, 1 });
}

pexora::SeparationNetworkPtr buildGainNetwork(const pexora::SeparationConfig& config)
{
    const auto section = config.section("model");
    // Stays -1 if the option is absent, so the check after the loop rejects that along with zero
    // and negative counts.
    int64_t stems = -1;
    int delay = 0;
    bool fail = false;
    for (const auto& entry : section)
    {
        const auto key = entry.first.as<std::string>();
        if (key == "stems")
            stems = entry.second.as<int64_t>();
        else if (key == "delay_ms")
            delay = entry.second.as<int>();
        else if (key == "fail")
            fail = entry.second.as<bool>();
        else
            throw std::invalid_argument("GainNetwork got an unexpected option '" + key + "'");
    }
    if (stems < 1)
        throw std::invalid_argument("GainNetwork is missing the option 'stems'");
    return std::make_shared<GainNetwork>(stems, delay, fail);
}

void registerTestNetwork()
{
    pexora::registerModelType(testModelType, buildGainNetwork);
}

namespace
{
// Registered when the test build of the engine module loads.
const bool registered = (registerTestNetwork(), true);
}
}
