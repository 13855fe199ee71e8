// Per-operation profile of the shipped network's forward call on one chunk
// batch: the network's own stages (inclusive time) and the tensor library's
// operations (self time, children subtracted), averaged over several calls.
//   roformer_profile [threads] [calls]   (ROFORMER_BENCH_CONFIG: another configuration;
//   ROFORMER_BENCH_AMP=1: products in bfloat16 where the configuration's flag
//   and the CPU give them, as the main job runs them; ROFORMER_PROFILE_CALLERS=1:
//   also each operation's self time by the operation or stage that called it;
//   ROFORMER_PROFILE_STAGES=1: the stages alone, without the operations'
//   callbacks, whose cost at many threads swamps the stages of many small calls)
#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ForwardFlops.h"
#include "common/OperationProfile.h"
#include "models/common/ComputeThreads.h"
#include "models/common/MixedPrecision.h"
#include "models/roformer/RoformerFactory.h"

namespace
{
using Clock = std::chrono::steady_clock;

void print(const char* title, const std::map<std::string, bench_profile::Entry>& table, int calls, double total)
{
    bench_profile::printTable(title, table, calls, total, "call", 44, 0.002);
}
}

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 2;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* other = std::getenv("ROFORMER_BENCH_CONFIG");
    const auto config = YAML::LoadFile(other ? other : PEXORA_SHIPPED_CONFIG);
    const auto chunk = config["audio"]["chunk_size"].as<int64_t>();
    const auto batch = config["inference"]["batch_size"].as<int64_t>();
    torch::set_num_threads(threads);
    torch::manual_seed(0);
    // Built and converted outside inference mode, as the job does: weights
    // made inference tensors keep no version count, so the weights derived
    // from them would be made anew in every call.
    auto network = pexora::buildBsRoformerModel(config["model"]);
    network->eval();
    const bool amp = std::getenv("ROFORMER_BENCH_AMP") != nullptr
                     && pexora::bfloat16ProductsFor(config["training"]["use_amp"].as<bool>(false), torch::kCPU)
                     && network->prepareBfloat16Products();
    torch::InferenceMode inference;
    pexora::MixedPrecisionContext mixedPrecision(amp);
    auto mixture = torch::randn({ batch, config["model"]["is_stereo"].as<bool>(false) ? 2 : 1, chunk }) * 0.1;
    network->separate(mixture);

    const bool stagesOnly = std::getenv("ROFORMER_PROFILE_STAGES") != nullptr;
    const auto handle = at::addThreadLocalCallback(
        stagesOnly ? bench_profile::operationCallback({ at::RecordScope::USER_SCOPE })
                   : bench_profile::operationCallback({ at::RecordScope::FUNCTION, at::RecordScope::USER_SCOPE }));
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        network->separate(mixture);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    at::removeCallback(handle);

    const auto flops = roformer_bench::countForwardFlops(pexora::BsRoformerOptions::fromYaml(config["model"]), chunk);
    std::printf("%d threads (%d allowed CPUs), batch of %ld chunks, products in %s: %.1f ms per call (profiled), "
                "%.1f GFLOPS\n",
                threads, pexora::allowedCpuCount(), static_cast<long>(batch), amp ? "bfloat16" : "float32",
                1e3 * total / calls, flops.total() * static_cast<double>(batch) * calls / total / 1e9);
    const auto& tables = bench_profile::tables();
    print("Stages (inclusive)", tables.stages, calls, total);
    if (!stagesOnly)
        print("Operations (self, summed over threads; a stage's glue in parentheses)", tables.operations, calls, total);
    if (std::getenv("ROFORMER_PROFILE_CALLERS"))
        print("Operations by caller (self, summed over threads)", tables.callers, calls, total);
    return 0;
}
