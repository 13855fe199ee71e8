#pragma once

#include <ATen/Parallel.h>
#include <ATen/ThreadLocalState.h>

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
}
