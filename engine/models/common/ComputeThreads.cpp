#include "models/common/ComputeThreads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include <ATen/Parallel.h>

namespace pexora
{
int allowedCpuCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int matchComputeThreadsToAffinity()
{
    const int count = allowedCpuCount();
    if (at::get_num_threads() != count)
        at::set_num_threads(count);
    return count;
}
}
