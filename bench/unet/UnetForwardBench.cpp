// One forward call of each spectrogram U-Net example configuration on one
// chunk, with two threads.
#include <benchmark/benchmark.h>
#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "service/ModelFactory.h"

namespace
{
// The type string picks both the YAML file in the resources folder and the factory's model, so the
// two must share one name. Loading, building and a first call happen before the timed loop and
// stay out of the result.
void forwardOneChunk(benchmark::State& state, const std::string& type)
{
    pexora::SeparationConfig config(YAML::LoadFile(std::string(PEXORA_RESOURCES_DIR) + "/" + type + ".yaml"));
    torch::set_num_threads(2);
    torch::manual_seed(0);
    auto network = pexora::get_model_from_config(type, config).first;
    network->eval();
    // Stays in force to the end of the function, so neither the first call nor the timed ones
    // record autograd state.
    torch::InferenceMode inference;
    auto mixture = torch::randn({ 1, 2, config.chunkSize() }) * 0.1;
    network->separate(mixture); // first call faults its memory in
    for (auto _ : state)
        benchmark::DoNotOptimize(network->separate(mixture));
    const double audioSeconds = static_cast<double>(config.chunkSize()) / 44100.0;
    // The rate divides audio seconds by elapsed time: 10-second chunks, 20 iterations and 50 s of
    // running give 200 / 50 = 4 times real time.
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds * state.iterations(), benchmark::Counter::kIsRate);
}
}

// Real time is measured because the tensor library's second thread would not show in the main
// thread's CPU time.
BENCHMARK_CAPTURE(forwardOneChunk, tfc_tdf, std::string("tfc_tdf"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(forwardOneChunk, segmentation_mask, std::string("segmentation_mask"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(forwardOneChunk, segmentation_mask_variant, std::string("segmentation_mask_variant"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(forwardOneChunk, uper_swin_mask, std::string("uper_swin_mask"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
