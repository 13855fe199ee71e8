// The shipped network's forward rate against the machine's matrix-product rate
// on the same threads: floating-point operations per chunk counted from the
// configuration, the achieved rate of one forward call of a chunk batch, the
// rate of the network's own product shapes, and the ratio of the two. Runs
// with 1, 2 and all allowed CPUs (ROFORMER_BENCH_CONFIG names another
// configuration).
#include <benchmark/benchmark.h>
#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "ForwardFlops.h"
#include "models/common/ComputeThreads.h"
#include "models/roformer/RoformerFactory.h"

namespace
{
YAML::Node benchConfig()
{
    const char* other = std::getenv("ROFORMER_BENCH_CONFIG");
    return YAML::LoadFile(other ? other : PEXORA_SHIPPED_CONFIG);
}

double secondsOf(const std::function<void()>& call, int repeats)
{
    call(); // warm: memory faulted in, threads started
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i)
        call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeats;
}

// FLOP-weighted rate of the network's product shapes, each run as often as
// one forward call runs it.
double gemmRate(const std::vector<roformer_bench::GemmShape>& shapes)
{
    double flops = 0.0, seconds = 0.0;
    for (const auto& s : shapes)
    {
        auto a = torch::randn({ s.rows, s.inner });
        auto b = torch::randn({ s.inner, s.columns });
        auto c = torch::empty({ s.rows, s.columns });
        const int repeats = std::max(3, static_cast<int>(2e9 / s.flops()));
        const double t = secondsOf([&] { torch::mm_out(c, a, b); }, repeats);
        flops += s.flops() * s.callsPerBatch;
        seconds += t * s.callsPerBatch;
    }
    return flops / seconds;
}

void BM_ShippedForwardVersusGemm(benchmark::State& state)
{
    const auto config = benchConfig();
    const auto chunk = config["audio"]["chunk_size"].as<int64_t>();
    const auto batch = config["inference"]["batch_size"].as<int64_t>();
    const auto options = pexora::BsRoformerOptions::fromYaml(config["model"]);
    torch::set_num_threads(static_cast<int>(state.range(0)));
    torch::InferenceMode inference;

    const auto flops = roformer_bench::countForwardFlops(options, chunk);
    const double gemm = gemmRate(roformer_bench::dominantGemmShapes(options, chunk, batch));

    torch::manual_seed(0);
    auto network = pexora::buildBsRoformerModel(config["model"]);
    network->eval();
    auto mixture = torch::randn({ batch, options.channelCount(), chunk }) * 0.1;
    network->separate(mixture); // first call faults its memory in
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(network->separate(mixture));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const double perCall = flops.total() * static_cast<double>(batch);
    const double achieved = perCall * static_cast<double>(state.iterations()) / elapsed;
    state.counters["GFLOP_per_chunk"] = flops.total() / 1e9;
    state.counters["GFLOPS"] = achieved / 1e9;
    state.counters["gemm_GFLOPS"] = gemm / 1e9;
    state.counters["of_gemm"] = achieved / gemm;
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(batch * chunk) / 44100.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    if (state.range(0) == 1)
        for (const auto& [part, value] : flops.parts)
            std::cerr << "  " << part << ": " << value / 1e9 << " GFLOP per chunk\n";
}
void threadCounts(benchmark::internal::Benchmark* b)
{
    for (int threads : { 1, 2 })
        b->Arg(threads);
    if (pexora::allowedCpuCount() > 2)
        b->Arg(pexora::allowedCpuCount());
}
BENCHMARK(BM_ShippedForwardVersusGemm)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
}
