// Real-time factor of the engine's chunked separation of 60 s of stereo audio
// with the shipped configuration (ROFORMER_BENCH_CONFIG names another one).
#include <benchmark/benchmark.h>
#include <torch/torch.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "service/ChunkedSeparation.h"
#include "service/ModelFactory.h"
#include "models/common/ModelTypes.h"
#include "models/common/SeparationConfig.h"

namespace
{
void BM_EngineSeparates60sStereo(benchmark::State& state)
{
    const char* other = std::getenv("ROFORMER_BENCH_CONFIG");
    std::ifstream file(other ? other : PEXORA_SHIPPED_CONFIG);
    std::stringstream text;
    text << file.rdbuf();
    torch::set_num_threads(static_cast<int>(state.range(0)));
    auto [network, config] = pexora::get_model_from_config(
        pexora::model_types::bsRoformer, pexora::loadSeparationConfig(text.str(), pexora::model_types::bsRoformer));
    network->eval();
    const double seconds = 60.0;
    // At 44100 Hz, 60 s gives 2,646,000 samples in each of the two channels. The factor brings
    // unit-variance noise down to a standard deviation of 0.1.
    auto mixture = torch::randn({ 2, static_cast<int64_t>(seconds * 44100) }) * 0.1;
    for (auto _ : state)
    {
        auto result = pexora::demix_track(config, *network, mixture, torch::kCPU, 0, 1);
        if (result.stopped)
            state.SkipWithError(result.error.c_str());
    }
    // kIsRate divides by the elapsed time, which UseRealTime makes wall-clock time: 60 s of audio
    // separated in 20 s shows as 3.
    state.counters["x_realtime"] = benchmark::Counter(seconds * state.iterations(), benchmark::Counter::kIsRate);
}
// One iteration with no warm-up call before it, so the costs of a first call are part of the
// result.
BENCHMARK(BM_EngineSeparates60sStereo)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
}
