#pragma once

#include "models/common/CallerModeParallel.h"

#include <algorithm>
#include <functional>

namespace pexora
{
// A training step's shards each run one example or a few on a thread of
// their own; with fewer examples than cores, each shard splits its rows into
// pieces that the process's helper threads take as they come free. Outside a
// SharedWorkScope a thread splits nothing.

// The pieces the calling thread's work may be split into (1: not split).
int sharedWorkPieces();

// Runs piece(0) .. piece(count - 1), on the calling thread and on any free
// helper threads, each under the caller's thread-local modes; returns when
// all have ended and rethrows the first failure. Pieces do not split again.
void shareWork(int count, const std::function<void(int piece)>& piece);

// body(first, last) over [begin, end) in ranges: on a thread that shares its
// work, one range per piece through shareWork; elsewhere on the tensor
// library's threads (parallelForInCallerModes with `grain`).
template <typename Body>
void forRangesOfSharedWork(int64_t begin, int64_t end, const Body& body, int64_t grain = 1)
{
    const auto count = end - begin;
    const auto pieces = std::min<int64_t>(sharedWorkPieces(), count);
    if (pieces < 2)
    {
        parallelForInCallerModes(begin, end, grain, body);
        return;
    }
    shareWork(static_cast<int>(pieces),
              [&](int k) { body(begin + count * k / pieces, begin + count * (k + 1) / pieces); });
}

// Runs task(0) .. task(count - 1) at once: task 0 on the calling thread, the
// others on the process's pool of at least max(count, threads) - 1 threads,
// which also run the pieces the tasks share out (shareWork); every task under
// the caller's thread-local modes. Returns when all have ended and rethrows
// the first failure.
void runTasks(int count, const std::function<void(int task)>& task, int threads = 0);

// While it lives, the calling thread splits its work into `pieces`, over
// `helpers` helper threads of the process (started once, kept for later steps).
class SharedWorkScope
{
public:
    SharedWorkScope(int pieces, int helpers);
    ~SharedWorkScope();
    SharedWorkScope(const SharedWorkScope&) = delete;
    SharedWorkScope& operator=(const SharedWorkScope&) = delete;

private:
    int before;
};
}
