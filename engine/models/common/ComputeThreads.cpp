#include "models/common/ComputeThreads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <ATen/Parallel.h>
#include <omp.h>

namespace pexora
{
namespace
{
std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

double ownCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::string readProcStat()
{
    std::ifstream in("/proc/stat");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the previous call saw, to measure the others' load over the interval.
struct LoadWindow
{
    std::chrono::steady_clock::time_point at;
    double busy = 0.0;
    double own = 0.0;
    bool valid = false;
};

std::atomic<bool> adapting { false };
std::mutex windowMutex;
LoadWindow window;
}

int allowedCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void setComputeThreads(int count)
{
    // The first ask sets the library's default on this thread; it must come
    // before the count, not after it.
    if (at::get_num_threads() != count)
        omp_set_num_threads(std::max(1, count));
}

int matchComputeThreadsToAffinity()
{
    const int count = allowedCpuCount();
    setComputeThreads(count);
    return count;
}

int threadsBesideLoad(int allowed, double otherCores)
{
    // A core counts as taken once others used more than a quarter of it.
    const int taken = otherCores > 0.25 ? static_cast<int>(std::ceil(otherCores - 0.25)) : 0;
    return std::clamp(allowed - taken, 1, std::max(1, allowed));
}

double shortestLoadWindow(int cpus, double ticksPerSecond)
{
    // Four ticks per CPU keep the count's error, up to a tick per CPU, at a
    // quarter of a core.
    return std::max(0.05, 4.0 * static_cast<double>(std::max(1, cpus)) / ticksPerSecond);
}

double busyCpuSeconds(const std::string& procStat, const std::vector<int>& cpus, double ticksPerSecond)
{
    std::istringstream lines(procStat);
    std::string line;
    double busyTicks = 0.0;
    while (std::getline(lines, line))
    {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        int cpu = -1;
        fields >> cpu;
        if (std::find(cpus.begin(), cpus.end(), cpu) == cpus.end())
            continue;
        // user nice system idle iowait irq softirq steal (guest time is in user)
        double value = 0.0;
        for (int k = 0; k < 8 && (fields >> value); ++k)
            if (k != 3 && k != 4)
                busyTicks += value;
    }
    return busyTicks / ticksPerSecond;
}

void adaptComputeThreadsToLoad(bool on)
{
    // The first look at the others' load starts here, so that the first
    // network call, after the model and the input are loaded, need not wait
    // for an interval of its own.
    LoadWindow start;
    if (on)
    {
        const auto cpus = allowedCpus();
        static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        start = { std::chrono::steady_clock::now(), busyCpuSeconds(readProcStat(), cpus, ticks), ownCpuSeconds(),
                  !cpus.empty() };
    }
    std::lock_guard<std::mutex> lock(windowMutex);
    adapting = on;
    window = start;
}

int fitComputeThreadsToLoad()
{
    if (!adapting)
        return at::get_num_threads();
    const auto cpus = allowedCpus();
    const int allowed = cpus.empty() ? allowedCpuCount() : static_cast<int>(cpus.size());
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    LoadWindow now { std::chrono::steady_clock::now(), busyCpuSeconds(readProcStat(), cpus, ticks), ownCpuSeconds(),
                     true };
    int threads = allowed;
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        const double seconds = window.valid ? std::chrono::duration<double>(now.at - window.at).count() : 0.0;
        // Shorter intervals say more about the tick counts' rounding than
        // about the others' load; the count in force stays until one is long enough.
        if (seconds > shortestLoadWindow(allowed, ticks))
        {
            const double others = std::max(0.0, (now.busy - window.busy) - (now.own - window.own)) / seconds;
            threads = threadsBesideLoad(allowed, others);
            window = now;
        }
        else if (!window.valid)
        {
            window = now;
            // Before a first interval, a short look at the others' load.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const auto later = std::chrono::steady_clock::now();
            const double busy = busyCpuSeconds(readProcStat(), cpus, ticks);
            const double own = ownCpuSeconds();
            const double span = std::chrono::duration<double>(later - now.at).count();
            threads = threadsBesideLoad(allowed, std::max(0.0, (busy - now.busy) - (own - now.own)) / span);
            window = { later, busy, own, true };
        }
        else
            threads = at::get_num_threads();
    }
    setComputeThreads(threads);
    return threads;
}
}
