#pragma once

namespace pexora
{
// The number of CPUs this process may run on (its affinity mask, as taskset
// or a container sets it), at least 1; the machine's core count only when the
// mask cannot be read.
int allowedCpuCount();

// Sizes the tensor library's intra-op pool to the allowed CPUs. The BLAS and
// the library share one OpenMP runtime: the BLAS follows the calling thread's
// OpenMP thread count and runs single-threaded inside the library's parallel
// regions, so the two never multiply each other's threads. Returns the count.
int matchComputeThreadsToAffinity();
}
