// One forward call of the Demucs example configuration on one chunk (the
// training length), with two threads.
#include <benchmark/benchmark.h>
#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "service/ModelFactory.h"

namespace
{
void forwardOneChunk(benchmark::State& state)
{
    pexora::SeparationConfig config(YAML::LoadFile(std::string(PEXORA_RESOURCES_DIR) + "/demucs.yaml"));
    torch::set_num_threads(2);
    torch::manual_seed(0);
    auto network = pexora::get_model_from_config(pexora::model_types::demucs, config).first;
    network->eval();
    torch::InferenceMode inference;
    const auto chunk = config.demucsChunkSize();
    auto mixture = torch::randn({ 1, 2, chunk }) * 0.1;
    network->separate(mixture); // first call faults its memory in
    for (auto _ : state)
        benchmark::DoNotOptimize(network->separate(mixture));
    const double audioSeconds = static_cast<double>(chunk) / 44100.0;
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
}

BENCHMARK(forwardOneChunk)->Unit(benchmark::kMillisecond)->UseRealTime();
