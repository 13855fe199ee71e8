#include "training/trainer/TrainingThreads.h"

#include <ATen/Parallel.h>
#include <omp.h>

#include <algorithm>
#include <mutex>

namespace pexora
{
void setTrainingThreads(int intraOp)
{
    static std::once_flag once;
    std::call_once(once, [intraOp] {
        at::set_num_threads(std::max(1, intraOp));
        // Refused once the inter-op pool has started; the pool then keeps its size.
        try
        {
            at::set_num_interop_threads(1);
        }
        catch (const c10::Error&)
        {
        }
    });
}

void useOneComputeThread()
{
    // The library sizes a thread's OpenMP team lazily, at its first parallel
    // operation, from the process count: settle that first, then override it.
    at::get_num_threads();
    omp_set_num_threads(1);
}

WiderComputeThreads::WiderComputeThreads(int threads) : before(at::get_num_threads()), widened(threads > before)
{
    if (widened)
        omp_set_num_threads(threads);
}

WiderComputeThreads::~WiderComputeThreads()
{
    if (widened)
        omp_set_num_threads(before);
}
}
