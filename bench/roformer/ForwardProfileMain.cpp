// Per-operation profile of the shipped network's forward call on one chunk
// batch: the network's own stages (inclusive time) and the tensor library's
// operations (self time, children subtracted), averaged over several calls.
//   roformer_profile [threads] [calls]   (ROFORMER_BENCH_CONFIG: another configuration)
#include <ATen/record_function.h>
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
#include "models/common/ComputeThreads.h"
#include "models/roformer/RoformerFactory.h"

namespace
{
using Clock = std::chrono::steady_clock;

struct Entry
{
    double seconds = 0.0;
    long calls = 0;
};

struct Frame
{
    Clock::time_point start;
    double children = 0.0;
};

// Operations run on several threads at once where the network hands its
// threads whole pieces of work: each thread keeps its own stack of open
// calls, and the tables sum every thread's time.
std::mutex tablesMutex;
std::map<std::string, Entry> operations; // self time
std::map<std::string, Entry> stages;     // inclusive time of the network's own scopes
thread_local std::vector<Frame> open;

std::unique_ptr<at::ObserverContext> enter(const at::RecordFunction&)
{
    open.push_back({ Clock::now(), 0.0 });
    return nullptr;
}

void leave(const at::RecordFunction& fn, at::ObserverContext*)
{
    const auto frame = open.back();
    open.pop_back();
    const double inclusive = std::chrono::duration<double>(Clock::now() - frame.start).count();
    if (!open.empty())
        open.back().children += inclusive;
    std::lock_guard<std::mutex> lock(tablesMutex);
    if (fn.scope() == at::RecordScope::USER_SCOPE)
    {
        auto& e = stages[fn.name()];
        e.seconds += inclusive;
        ++e.calls;
        // A stage's own time is the glue between the operations it runs.
        auto& glue = operations[std::string("(") + fn.name() + ")"];
        glue.seconds += inclusive - frame.children;
        ++glue.calls;
        return;
    }
    auto& e = operations[fn.name()];
    e.seconds += inclusive - frame.children;
    ++e.calls;
}

void print(const char* title, const std::map<std::string, Entry>& table, int calls, double total)
{
    std::vector<std::pair<std::string, Entry>> rows(table.begin(), table.end());
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    std::printf("\n%s\n%-44s %10s %10s %7s\n", title, "name", "ms/call", "calls", "share");
    for (const auto& [name, e] : rows)
        if (e.seconds / total >= 0.002)
            std::printf("%-44s %10.2f %10ld %6.1f%%\n", name.c_str(), 1e3 * e.seconds / calls, e.calls / calls,
                        100.0 * e.seconds / total);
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
    torch::InferenceMode inference;
    torch::manual_seed(0);
    auto network = pexora::buildBsRoformerModel(config["model"]);
    network->eval();
    auto mixture = torch::randn({ batch, config["model"]["is_stereo"].as<bool>(false) ? 2 : 1, chunk }) * 0.1;
    network->separate(mixture);

    const auto handle = at::addThreadLocalCallback(
        at::RecordFunctionCallback(enter, leave).scopes({ at::RecordScope::FUNCTION, at::RecordScope::USER_SCOPE }));
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        network->separate(mixture);
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    at::removeCallback(handle);

    const auto flops = roformer_bench::countForwardFlops(pexora::BsRoformerOptions::fromYaml(config["model"]), chunk);
    std::printf("%d threads (%d allowed CPUs), batch of %ld chunks: %.1f ms per call (profiled), %.1f GFLOPS\n",
                threads, pexora::allowedCpuCount(), static_cast<long>(batch), 1e3 * total / calls,
                flops.total() * static_cast<double>(batch) * calls / total / 1e9);
    print("Stages (inclusive)", stages, calls, total);
    print("Operations (self, summed over threads; a stage's glue in parentheses)", operations, calls, total);
    return 0;
}
