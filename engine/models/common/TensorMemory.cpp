/*
 * Tunes the C allocator once per process, so that large blocks also come from a heap that is
 * hardly ever trimmed.
 */
#include "models/common/TensorMemory.h"

#include <malloc.h>

#include <climits>
#include <mutex>

namespace pexora
{
void retainFreedTensorMemory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
        mallopt(M_TOP_PAD, 64 << 20);
    });
}
}
