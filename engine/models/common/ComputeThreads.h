#pragma once

#include <string>
#include <vector>

namespace pexora
{
// The number of CPUs this process may run on (its affinity mask, as taskset
// or a container sets it), at least 1; the machine's core count only when the
// mask cannot be read.
int allowedCpuCount();

// Sets the calling thread's intra-op thread count: the OpenMP team its
// parallel regions start. Unlike the library's own setter it leaves alone a
// second thread pool the engine never uses: that setter builds the pool anew
// each time, and every new OpenMP thread calls it once when the library holds
// a count, so its freshly started threads spin on the compute cores for a
// while after each call; it also empties the library's kernel cache.
void setComputeThreads(int count);

// Sizes the calling thread's intra-op pool to the allowed CPUs. The BLAS and
// the library share one OpenMP runtime: the BLAS follows the calling thread's
// OpenMP thread count and runs single-threaded inside the library's parallel
// regions, so the two never multiply each other's threads. Returns the count.
int matchComputeThreadsToAffinity();

// The intra-op thread count for `allowed` CPUs of which other processes kept
// `otherCores` busy: a thread that shares its core with another process holds
// every parallel region up, so busy cores get no thread. At least 1.
int threadsBesideLoad(int allowed, double otherCores);

// The shortest interval over which the others' load on `cpus` CPUs is
// measured: /proc/stat counts each CPU's busy time in whole ticks of
// 1 / ticksPerSecond, so a short interval on many CPUs can show a core's
// worth of load that is only rounding. At least 50 ms.
double shortestLoadWindow(int cpus, double ticksPerSecond);

// Seconds of CPU time that /proc/stat's text counts as busy (everything but
// idle and iowait) on the listed CPUs, at `ticksPerSecond`.
double busyCpuSeconds(const std::string& procStat, const std::vector<int>& cpus, double ticksPerSecond);

// While on, fitComputeThreadsToLoad() resizes the intra-op pool before each
// network call to the allowed CPUs that other processes left idle since the
// previous call. The job worker turns it on for a job; off, the pool keeps
// whatever size its owner set.
void adaptComputeThreadsToLoad(bool on);

// Called before each network call, on the thread that makes it. Returns the
// thread count in force.
int fitComputeThreadsToLoad();
}
