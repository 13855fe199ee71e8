// Engine benchmarks: the main job's real-time factor (wall clock, whole
// process, two cores) and how it scales with cores and under another
// process's load, beside the network's per-chunk figure, batch-run
// overhead over the network's own forward time, peak memory of a batch run
// for 1-, 5- and 10-minute inputs, the time from spawning enginehost to an
// accepted connection, the interrupt's reply time while a job runs, and the
// main job's peak memory on a ten-minute input.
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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>
#include <thread>

#include "common/EngineJobState.h"
#include "common/LoopbackPort.h"
#include "common/TempFolder.h"
#include "models/common/MixedPrecision.h"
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
        // The long inputs and their stems take gigabytes: gone when the benchmark ends.
        auto folder = makeUniqueTempFolder("engine-bench");
        removeWhenThisProcessExits(folder);
        return folder;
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

std::vector<int> allowedCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    return cpus;
}

cpu_set_t cpuSet(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    return set;
}

// Starts argv[0] with its output discarded, on `cpus` (a child inherits the
// CPUs of the thread that spawns it); -1 when it did not start.
pid_t spawnQuietOn(char* const argv[], const std::vector<int>& cpus)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const cpu_set_t before = cpuSet(allowedCpus());
    const cpu_set_t job = cpuSet(cpus);
    sched_setaffinity(0, sizeof job, &job);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    sched_setaffinity(0, sizeof before, &before);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// Runs the main job as a user does (vorami-separate, which starts enginehost
// through the plug-in's job client) on `cpus`; wall-clock seconds, start-up,
// reading and writing included, or a negative value when it failed. Untimed
// before it: the last run's stems go and the disk's write-back completes, so
// that a ten-minute job (over a gigabyte of stems) does not wait on the
// write-back of the runs before it, as no user's single job does.
double mainJobSeconds(const fs::path& input, const std::vector<int>& cpus, long* peakKb = nullptr)
{
    std::string self = VORAMI_SEPARATE_PATH;
    std::string in = input.string();
    std::string outFlag = "-o";
    std::string out = (scratch() / "main-job-stems").string();
    fs::remove_all(out);
    ::sync();
    std::string engineFlag = "--engine-dir";
    std::string engine = ENGINE_BUILD_DIR;
    std::string overwrite = "--overwrite";
    char* argv[] = { self.data(),       in.data(),     outFlag.data(),   out.data(),
                     engineFlag.data(), engine.data(), overwrite.data(), nullptr };
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = spawnQuietOn(argv, cpus);
    if (child < 0)
        return -1.0;
    int status = 0;
    // The child's figure covers the processes it waited for: enginehost's.
    rusage usage {};
    wait4(child, &status, 0, &usage);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (peakKb != nullptr)
        *peakKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1.0;
}

// Another process's load: one busy loop per CPU, each pinned to its CPU,
// until the object goes.
class BusyCpus
{
public:
    explicit BusyCpus(const std::vector<int>& cpus)
    {
        for (const int cpu : cpus)
        {
            const pid_t pid = fork();
            if (pid == 0)
            {
                const cpu_set_t one = cpuSet({ cpu });
                sched_setaffinity(0, sizeof one, &one);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children.push_back(pid);
        }
    }
    ~BusyCpus()
    {
        for (const pid_t pid : children)
            kill(pid, SIGKILL);
        for (const pid_t pid : children)
            waitpid(pid, nullptr, 0);
    }
    BusyCpus(const BusyCpus&) = delete;
    BusyCpus& operator=(const BusyCpus&) = delete;

private:
    std::vector<pid_t> children;
};

// The main job on a 120 s input, pinned to the first two CPUs this process
// may use: seconds of audio per second of wall clock.
void BM_MainJobRealTime(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const auto input = inputFolder(seconds) / "in.wav";
    auto cpus = allowedCpus();
    cpus.resize(std::min<size_t>(cpus.size(), 2));
    double wall = 0.0;
    for (auto _ : state)
    {
        const double elapsed = mainJobSeconds(input, cpus);
        if (elapsed < 0.0)
        {
            state.SkipWithError("the main job failed");
            break;
        }
        state.SetIterationTime(elapsed);
        wall += elapsed;
    }
    state.counters["main_job_x_realtime_wall_2cores"] = seconds * state.iterations() / wall;
}
BENCHMARK(BM_MainJobRealTime)->Arg(120)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Peak resident memory of the main job as a user runs it (vorami-separate
// and the enginehost it starts) on a ten-minute input, pinned to the first
// two and the first eight CPUs this process may use, in decimal megabytes
// beside the input's own float32 size.
void BM_MainJobPeakMemory(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const auto input = inputFolder(seconds) / "in.wav";
    const auto cpus = allowedCpus();
    for (auto _ : state)
        for (const size_t count : { size_t(2), size_t(8) })
        {
            if (cpus.size() < count)
                continue;
            long peakKb = 0;
            const double elapsed =
                mainJobSeconds(input, std::vector<int>(cpus.begin(), cpus.begin() + static_cast<long>(count)), &peakKb);
            if (elapsed < 0.0)
            {
                state.SkipWithError("the main job failed");
                return;
            }
            const std::string cores = std::to_string(count) + "cores";
            state.counters["peak_MB_" + cores] = static_cast<double>(peakKb) * 1024.0 / 1e6;
            state.counters["wall_s_" + cores] = elapsed;
        }
    state.counters["input_MB"] = seconds * pexora::separationRate * 2 * 4 / 1e6;
}
BENCHMARK(BM_MainJobPeakMemory)->Arg(600)->Unit(benchmark::kSecond)->Iterations(1);

// The main job on one input at 2 and 8 pinned CPUs in turn, as many rounds
// as asked, then at 4 pinned CPUs and on every CPU this process may use while
// busy loops hold four of them: each real-time factor (2 and 8 CPUs: the
// median of the rounds) and the two ratios more cores must keep, 8 against 2
// (the median of the rounds' ratios, beside the lowest and the highest, so
// that the machine's noise shows) and the loaded machine against 4 pinned.
// Run it with at least eight CPUs allowed.
void BM_MainJobCoreScaling(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const auto rounds = static_cast<size_t>(state.range(1));
    const auto input = inputFolder(seconds) / "in.wav";
    const auto cpus = allowedCpus();
    if (cpus.size() < 8)
    {
        state.SkipWithError("needs eight allowed CPUs");
        return;
    }
    const auto factorOn = [&](const std::vector<int>& on) {
        const double elapsed = mainJobSeconds(input, on);
        return elapsed < 0.0 ? -1.0 : seconds / elapsed;
    };
    const auto first = [&](int count) { return std::vector<int>(cpus.begin(), cpus.begin() + count); };
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    };
    for (auto _ : state)
    {
        std::vector<double> two, eight, ratios;
        for (size_t round = 0; round < rounds; ++round)
        {
            two.push_back(factorOn(first(2)));
            eight.push_back(factorOn(first(8)));
            if (two.back() < 0.0 || eight.back() < 0.0)
            {
                state.SkipWithError("the main job failed");
                return;
            }
            ratios.push_back(eight.back() / two.back());
        }
        const double four = factorOn(first(4));
        double loaded = -1.0;
        {
            const BusyCpus load(std::vector<int>(cpus.end() - 4, cpus.end()));
            loaded = factorOn(cpus);
        }
        if (four < 0.0 || loaded < 0.0)
        {
            state.SkipWithError("the main job failed");
            return;
        }
        state.counters["x_realtime_2cores"] = median(two);
        state.counters["x_realtime_4cores"] = four;
        state.counters["x_realtime_8cores"] = median(eight);
        state.counters["x_realtime_all_" + std::to_string(cpus.size()) + "_cpus_4_busy"] = loaded;
        state.counters["ratio_8_to_2_cores"] = median(ratios);
        state.counters["ratio_8_to_2_cores_lowest"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_8_to_2_cores_highest"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["ratio_loaded_to_4_cores"] = loaded / four;
        state.SetIterationTime(1.0);
    }
}
BENCHMARK(BM_MainJobCoreScaling)
    ->Args({ 600, 2 })
    ->ArgNames({ "seconds", "rounds" })
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// One command line to the engine and its reply line; empty when the
// connection failed.
std::string commandReply(int fd, const std::string& line)
{
    const std::string text = line + "\n";
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        return {};
    std::string reply;
    char c = 0;
    while (recv(fd, &c, 1, 0) == 1 && c != '\n')
        reply += c;
    return reply;
}

int connectWithin(int port, std::chrono::seconds limit)
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

struct InterruptTiming
{
    double replySeconds = -1.0;
    double callSeconds = 0.0; // the longest step of the progress while the job ran
};

// Starts the main job in enginehost on `cpus` over its control connection,
// lets it run `runSeconds`, sends the interrupt and times the reply.
InterruptTiming interruptReply(const fs::path& inputDir, const std::vector<int>& cpus, double runSeconds)
{
    InterruptTiming timing;
    const int port = engine_test::freePort();
    std::string path = ENGINEHOST_PATH;
    std::string portArg = std::to_string(port);
    char* argv[] = { path.data(), portArg.data(), nullptr };
    const pid_t pid = spawnQuietOn(argv, cpus);
    if (pid < 0)
        return timing;
    const int fd = connectWithin(port, std::chrono::seconds(30));
    if (fd >= 0)
    {
        const auto stems = scratch() / "interrupt-stems";
        fs::remove_all(stems);
        fs::create_directories(stems);
        const nlohmann::json start { { "command", "start" },
                                     { "args",
                                       { "--force_cpu", "--config_path=pexora.yaml", "--start_check_point=pexora3.ckpt",
                                         "--input_folder=" + inputDir.string(), "--store_dir=" + stems.string(),
                                         "--output_rate=44100" } } };
        commandReply(fd, start.dump());
        // Progress moves once per chunk; a network call is the longest step.
        double last = -1.0;
        auto lastChange = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point running {};
        bool started = false;
        while (true)
        {
            const auto reply = nlohmann::json::parse(commandReply(fd, R"({"command": "progress"})"), nullptr, false);
            if (!reply.is_object() || reply.value("completed", false) || !reply.value("error", "").empty())
                break;
            const double progress = reply.value("progress", 0.0);
            const auto now = std::chrono::steady_clock::now();
            if (progress != last)
            {
                if (started)
                    timing.callSeconds =
                        std::max(timing.callSeconds, std::chrono::duration<double>(now - lastChange).count());
                if (progress > 0.0 && !started)
                {
                    started = true;
                    running = now;
                }
                last = progress;
                lastChange = now;
            }
            if (started && std::chrono::duration<double>(now - running).count() >= runSeconds)
            {
                const auto asked = std::chrono::steady_clock::now();
                const auto answer = commandReply(fd, R"({"command": "interrupt"})");
                if (answer.find("interrupted") != std::string::npos)
                    timing.replySeconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        commandReply(fd, R"({"command": "quit"})");
        close(fd);
    }
    else
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return timing;
}

// The time from an interrupt request to its reply while the main job runs,
// pinned to two CPUs and on every allowed CPU while busy loops hold four of
// them, beside the longest step between progress values (one network call):
// the reply should come within about one call.
void BM_InterruptReply(benchmark::State& state)
{
    setenv("PEXORA_ENGINE_DIR", ENGINE_BUILD_DIR, 0);
    // Ten minutes, so that the job still runs when the interrupt comes on any
    // core count (two minutes take under two seconds on twelve CPUs).
    const auto input = inputFolder(600);
    const auto cpus = allowedCpus();
    for (auto _ : state)
    {
        const auto pinned = interruptReply(input, std::vector<int>(cpus.begin(), cpus.begin() + 2), 4.0);
        InterruptTiming loaded;
        if (cpus.size() >= 6)
        {
            const BusyCpus load(std::vector<int>(cpus.end() - 4, cpus.end()));
            loaded = interruptReply(input, cpus, 4.0);
        }
        if (pinned.replySeconds < 0.0 || (cpus.size() >= 6 && loaded.replySeconds < 0.0))
        {
            state.SkipWithError("no interrupt reply");
            return;
        }
        state.counters["reply_ms_2cores"] = 1e3 * pinned.replySeconds;
        state.counters["network_call_ms_2cores"] = 1e3 * pinned.callSeconds;
        if (cpus.size() >= 6)
        {
            state.counters["reply_ms_all_cpus_4_busy"] = 1e3 * loaded.replySeconds;
            state.counters["network_call_ms_all_cpus_4_busy"] = 1e3 * loaded.callSeconds;
        }
        state.SetIterationTime(pinned.replySeconds);
    }
}
BENCHMARK(BM_InterruptReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The network's forward on one batch of chunks of the shipped configuration
// on the given number of threads (pin the process to as many CPUs), in the
// job's precision (bfloat16 products where the flag and the CPU allow them):
// seconds of chunk audio per second, each chunk counted once (overlapping
// chunks cover every sample num_overlap times, so the main job runs at about
// this figure divided by num_overlap, less its other work).
void BM_ForwardPerChunk(benchmark::State& state)
{
    const auto threads = static_cast<int>(state.range(0));
    torch::set_num_threads(threads);
    const auto config = defaultConfig();
    auto network = pexora::get_model_from_config(pexora::defaultModelType, config).first;
    network->eval();
    if (pexora::bfloat16ProductsFor(config.useAmp(false), torch::kCPU))
        network->prepareBfloat16Products();
    state.SetLabel(network->bfloat16Products() ? "bfloat16 products" : "float32");
    pexora::MixedPrecisionContext mixedPrecision(network->bfloat16Products());
    c10::InferenceMode inference;
    const auto batch = torch::randn({ config.batchSize(), 2, config.chunkSize() }) * 0.1;
    network->separate(batch);
    for (auto _ : state)
        benchmark::DoNotOptimize(network->separate(batch));
    state.counters["forward_x_realtime_per_chunk_" + std::to_string(threads) + "threads"] =
        benchmark::Counter(static_cast<double>(config.batchSize() * config.chunkSize()) / pexora::separationRate,
                           benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ForwardPerChunk)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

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
