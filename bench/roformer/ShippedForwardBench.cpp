// One forward call of the shipped configuration on one chunk batch
// (ROFORMER_BENCH_CONFIG names another configuration to time instead;
// ROFORMER_BENCH_AMP=1 runs the products in bfloat16 where the configuration's
// flag and the CPU give them, as the main job does).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include "models/common/MixedPrecision.h"
#include "models/roformer/RoformerFactory.h"

namespace
{
void BM_ShippedForwardOneBatch(benchmark::State& state)
{
    const auto config = YAML::LoadFile(std::getenv("ROFORMER_BENCH_CONFIG") ? std::getenv("ROFORMER_BENCH_CONFIG")
                                                                            : PEXORA_SHIPPED_CONFIG);
    const auto chunk = config["audio"]["chunk_size"].as<int64_t>();
    const auto batch = config["inference"]["batch_size"].as<int64_t>();
    const auto channels = config["model"]["is_stereo"].as<bool>(false) ? 2 : 1;
    torch::set_num_threads(static_cast<int>(state.range(0)));
    torch::manual_seed(0);
    auto network = pexora::buildBsRoformerModel(config["model"]);
    network->eval();
    const bool amp = std::getenv("ROFORMER_BENCH_AMP") != nullptr
                     && pexora::bfloat16ProductsFor(config["training"]["use_amp"].as<bool>(false), torch::kCPU)
                     && network->prepareBfloat16Products();
    pexora::MixedPrecisionContext mixedPrecision(amp);
    torch::InferenceMode inference;
    auto mixture = torch::randn({ batch, channels, chunk }) * 0.1;
    network->separate(mixture); // first call faults its memory in
    for (auto _ : state)
        benchmark::DoNotOptimize(network->separate(mixture));
    const double audioSeconds = static_cast<double>(batch * chunk) / 44100.0;
    state.counters["audio_s_per_call"] = audioSeconds;
    state.counters["bfloat16"] = amp ? 1.0 : 0.0;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShippedForwardOneBatch)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
}
