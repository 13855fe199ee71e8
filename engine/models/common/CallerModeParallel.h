#pragma once

#include <ATen/Parallel.h>
#include <ATen/ThreadLocalState.h>

#include <algorithm>
#include <atomic>

namespace pexora
{
// at::parallel_for whose pool threads run under the caller's thread-local
// modes (inference mode, no-grad), which the pool does not carry over itself.
template <typename Body>
void parallelForInCallerModes(int64_t begin, int64_t end, int64_t grain, const Body& body)
{
    const at::ThreadLocalState callerState;
    at::parallel_for(begin, end, grain, [&](int64_t first, int64_t last) {
        at::ThreadLocalStateGuard modes(callerState);
        body(first, last);
    });
}

// body(piece) for every piece in [0, count) on the compute threads under the
// caller's modes, each thread taking the next piece nobody has taken yet: a
// thread slowed down (a core shared with another process, a cache miss
// storm) takes fewer pieces instead of holding all the others up at the end
// of an even split. Which thread runs a piece changes nothing in its result.
template <typename Body>
void forEachPieceInCallerModes(int64_t count, const Body& body)
{
    if (count <= 0)
        return;
    const at::ThreadLocalState callerState;
    std::atomic<int64_t> next { 0 };
    const int64_t threads = std::min<int64_t>(at::get_num_threads(), count);
    at::parallel_for(0, threads, 1, [&](int64_t, int64_t) {
        at::ThreadLocalStateGuard modes(callerState);
        for (int64_t piece = next.fetch_add(1, std::memory_order_relaxed); piece < count;
             piece = next.fetch_add(1, std::memory_order_relaxed))
            body(piece);
    });
}
}
