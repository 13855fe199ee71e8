// Engine benchmarks: the main job's real-time factor (wall clock, whole
// process, two cores) beside the network's per-chunk figure, batch-run
// overhead over the network's own forward time, peak memory of a batch run
// for 1-, 5- and 10-minute inputs, and the time from spawning enginehost to
// an accepted connection.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "common/EngineJobState.h"
#include "common/LoopbackPort.h"
#include "common/TempFolder.h"
#include "service/AudioFiles.h"
#include "service/BatchRun.h"
#include "service/EngineFolder.h"
#include "service/JobState.h"
#include "service/ModelFactory.h"

namespace fs = std::filesystem;
extern char** environ;

namespace
{
// Wraps a network and adds up the time spent in its forward calls.
class TimedNetwork : public pexora::SeparationNetwork
{
public:
    explicit TimedNetwork(pexora::SeparationNetworkPtr network) : inner(std::move(network)) {}
    pexora::StemChunkBatch separate(const pexora::AudioChunkBatch& batch) override
    {
        const auto start = std::chrono::steady_clock::now();
        auto out = inner->separate(batch);
        forwardSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return out;
    }
    pexora::SeparationNetworkPtr inner;
    double forwardSeconds = 0.0;
};

// Stem k = mixture: the cheapest network, so the figures are the engine's own.
class PassThrough : public pexora::SeparationNetwork
{
public:
    explicit PassThrough(int64_t stemCount) : stems(stemCount) {}
    pexora::StemChunkBatch separate(const pexora::AudioChunkBatch& batch) override
    {
        return batch.unsqueeze(1).expand({ -1, stems, -1, -1 });
    }
    int64_t stems;
};

// Set by a batch-run child to its parent's folder, so the input is written once.
fs::path inheritedScratch;

fs::path scratch()
{
    static const fs::path dir = [] {
        if (!inheritedScratch.empty())
            return inheritedScratch;
        return makeUniqueTempFolder("engine-bench");
    }();
    return dir;
}

pexora::SeparationConfig defaultConfig()
{
    setenv("PEXORA_ENGINE_DIR", ENGINE_BUILD_DIR, 0);
    return pexora::loadSeparationConfig(pexora::readResource("pexora.yaml"), pexora::defaultModelType);
}

// A folder holding one stereo drum-like noise file of the given length.
fs::path inputFolder(int seconds)
{
    const auto folder = scratch() / ("input-" + std::to_string(seconds));
    if (!fs::exists(folder / "in.wav"))
    {
        fs::create_directories(folder);
        torch::manual_seed(1);
        const auto frames = static_cast<int64_t>(seconds) * pexora::separationRate;
        pexora::writeStemFile(folder / "in.wav", torch::randn({ 2, frames }) * 0.1, pexora::separationRate,
                              pexora::StemFormat::Wav);
    }
    return folder;
}

pexora::JobOptions jobOptions(int seconds)
{
    pexora::JobOptions options;
    options.input_folder = inputFolder(seconds).string();
    options.store_dir = (scratch() / "stems").string();
    options.output_rate = pexora::separationRate;
    options.model_type = pexora::defaultModelType;
    return options;
}

// The main job as a user runs it (vorami-separate, which starts enginehost
// through the plug-in's job client), on a 120 s input, pinned to the first
// two CPUs this process may use: seconds of audio per second of wall clock,
// start-up, reading and writing included.
void BM_MainJobRealTime(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const auto input = inputFolder(seconds) / "in.wav";
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
        {
            CPU_SET(cpu, &two);
            ++taken;
        }
    double wall = 0.0;
    for (auto _ : state)
    {
        std::string self = VORAMI_SEPARATE_PATH;
        std::string in = input.string();
        std::string outFlag = "-o";
        std::string out = (scratch() / "main-job-stems").string();
        std::string engineFlag = "--engine-dir";
        std::string engine = ENGINE_BUILD_DIR;
        char* argv[] = {
            self.data(), in.data(), outFlag.data(), out.data(), engineFlag.data(), engine.data(), nullptr
        };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The child inherits the two CPUs.
        sched_setaffinity(0, sizeof two, &two);
        const auto start = std::chrono::steady_clock::now();
        pid_t child = -1;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
        sched_setaffinity(0, sizeof allowed, &allowed);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
        {
            state.SkipWithError("cannot start vorami-separate");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        wall += elapsed;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the main job failed");
    }
    state.counters["main_job_x_realtime_wall_2cores"] = seconds * state.iterations() / wall;
}
BENCHMARK(BM_MainJobRealTime)->Arg(120)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The network's forward on one batch of chunks of the shipped configuration
// on two threads: seconds of chunk audio per second, each chunk counted once
// (overlapping chunks cover every sample num_overlap times, so the main job
// runs at about this figure divided by num_overlap, less its other work).
void BM_ForwardPerChunk(benchmark::State& state)
{
    torch::set_num_threads(2);
    const auto config = defaultConfig();
    auto network = pexora::get_model_from_config(pexora::defaultModelType, config).first;
    network->eval();
    c10::InferenceMode inference;
    const auto batch = torch::randn({ config.batchSize(), 2, config.chunkSize() }) * 0.1;
    network->separate(batch);
    for (auto _ : state)
        benchmark::DoNotOptimize(network->separate(batch));
    state.counters["forward_x_realtime_per_chunk_2threads"] =
        benchmark::Counter(static_cast<double>(config.batchSize() * config.chunkSize()) / pexora::separationRate,
                           benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ForwardPerChunk)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

void BM_BatchRunOverhead(benchmark::State& state)
{
    torch::set_num_threads(2);
    const auto config = defaultConfig();
    auto network =
        std::make_shared<TimedNetwork>(pexora::get_model_from_config(pexora::defaultModelType, config).first);
    const auto options = jobOptions(static_cast<int>(state.range(0)));
    double total = 0.0, forward = 0.0;
    for (auto _ : state)
    {
        resetEngineJobState();
        network->forwardSeconds = 0.0;
        const auto start = std::chrono::steady_clock::now();
        pexora::run_folder(*network, options, config, torch::kCPU, true);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        forward += network->forwardSeconds;
    }
    state.counters["forward_s"] = forward / state.iterations();
    state.counters["batch_run_s"] = total / state.iterations();
    state.counters["overhead_pct"] = 100.0 * (total - forward) / forward;
}
BENCHMARK(BM_BatchRunOverhead)->Arg(20)->Unit(benchmark::kSecond)->Iterations(1);

// One batch run, as the child of BM_BatchRunPeakMemory: exit status 0 when
// the job completed.
int batchRunChild(int seconds, bool realNetwork)
{
    torch::set_num_threads(2);
    const auto config = defaultConfig();
    pexora::SeparationNetworkPtr network = realNetwork
                                               ? pexora::get_model_from_config(pexora::defaultModelType, config).first
                                               : std::make_shared<PassThrough>(7);
    pexora::run_folder(*network, jobOptions(seconds), config, torch::kCPU, true);
    std::lock_guard<std::mutex> lock(pexora::engine_lock);
    return pexora::job_state.job_completed ? 0 : 1;
}

constexpr const char* childFlag = "--batch-run-child=";

// Peak resident memory of a whole batch run in a fresh process. The child is
// this program started anew, not a fork: a fork of a process whose thread
// pools have run inherits their locks without their threads.
void BM_BatchRunPeakMemory(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const bool realNetwork = state.range(1) != 0;
    inputFolder(seconds);
    long peakKb = 0;
    for (auto _ : state)
    {
        std::string self = "/proc/self/exe";
        std::string flag = std::string(childFlag) + std::to_string(seconds) + ":" + (realNetwork ? "1" : "0");
        std::string folder = "--scratch=" + scratch().string();
        char* argv[] = { self.data(), flag.data(), folder.data(), nullptr };
        pid_t child = -1;
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) != 0)
        {
            state.SkipWithError("cannot start the batch-run child");
            break;
        }
        int status = 0;
        rusage usage {};
        wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("the batch run failed");
        peakKb = usage.ru_maxrss;
    }
    const double inputMiB = seconds * pexora::separationRate * 2 * 4 / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["input_MiB"] = inputMiB;
    // What the run holds besides the input read whole: the same for every length.
    state.counters["beyond_input_MiB"] = static_cast<double>(peakKb) / 1024.0 - inputMiB;
}
BENCHMARK(BM_BatchRunPeakMemory)
    ->Args({ 60, 0 })
    ->Args({ 300, 0 })
    ->Args({ 60, 1 })
    ->Args({ 300, 1 })
    ->Args({ 600, 1 })
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_SpawnToAccept(benchmark::State& state)
{
    setenv("PEXORA_ENGINE_DIR", ENGINE_BUILD_DIR, 0);
    for (auto _ : state)
    {
        const std::string port = std::to_string(engine_test::freePort());
        std::string path = ENGINEHOST_PATH;
        std::string portArg = port;
        char* argv[] = { path.data(), portArg.data(), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int fd = -1;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                break;
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (fd < 0)
            state.SkipWithError("enginehost never accepted");
        else
        {
            const char quit[] = "{\"command\": \"quit\"}\n";
            send(fd, quit, sizeof quit - 1, MSG_NOSIGNAL);
            char reply[128];
            recv(fd, reply, sizeof reply, 0);
            close(fd);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_SpawnToAccept)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]).rfind(childFlag, 0) == 0)
    {
        const std::string spec(argv[1] + std::string_view(childFlag).size());
        inheritedScratch = std::string(argv[2]).substr(std::string_view("--scratch=").size());
        return batchRunChild(std::stoi(spec.substr(0, spec.find(':'))), spec.back() == '1');
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
