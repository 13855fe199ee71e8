#pragma once

#include <ATen/Parallel.h>
#include <ATen/ThreadLocalState.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace pexora
{
// The groups [first, last] of a piece: those whose data it writes (first
// stage) or reads (second stage), e.g. the chunks of a batch.
struct PieceGroups
{
    int64_t first, last;
};

// first(i) for every piece of the first stage, then second(j) for every piece
// of the second, on the compute threads under the caller's modes, each
// thread taking the next piece nobody has taken yet (first stage first). A
// second-stage piece starts once every first-stage piece that writes one of
// its groups has ended, so the threads left over at the first stage's end
// go on with the groups already done instead of waiting at a barrier for
// its last pieces. Groups are numbered from 0 to `groups` - 1. Which
// thread runs a piece changes nothing in its result.
template <typename First, typename Second>
void forEachPieceInTwoStages(int64_t groups, const std::vector<PieceGroups>& firstPieces, const First& first,
                             const std::vector<PieceGroups>& secondPieces, const Second& second)
{
    const auto firstCount = static_cast<int64_t>(firstPieces.size());
    const auto count = firstCount + static_cast<int64_t>(secondPieces.size());
    if (count == 0)
        return;
    // First-stage pieces still to end per group.
    std::vector<std::atomic<int64_t>> pending(static_cast<size_t>(std::max<int64_t>(groups, 0)));
    for (auto& p : pending)
        p.store(0, std::memory_order_relaxed);
    for (const auto& piece : firstPieces)
        for (auto g = piece.first; g <= piece.last; ++g)
            pending.at(static_cast<size_t>(g)).fetch_add(1, std::memory_order_relaxed);
    // After a failure the others stop waiting and take no more pieces.
    std::atomic<bool> failed { false };
    const at::ThreadLocalState callerState;
    std::atomic<int64_t> next { 0 };
    const int64_t threads = std::min<int64_t>(at::get_num_threads(), count);
    const auto guarded = [&failed](auto&& call) {
        try
        {
            call();
        }
        catch (...)
        {
            failed = true;
            throw;
        }
    };
    at::parallel_for(0, threads, 1, [&](int64_t, int64_t) {
        at::ThreadLocalStateGuard modes(callerState);
        for (int64_t i = next.fetch_add(1, std::memory_order_relaxed); i < count && !failed.load();
             i = next.fetch_add(1, std::memory_order_relaxed))
        {
            if (i < firstCount)
            {
                guarded([&] { first(i); });
                const auto& wrote = firstPieces[static_cast<size_t>(i)];
                for (auto g = wrote.first; g <= wrote.last; ++g)
                    pending[static_cast<size_t>(g)].fetch_sub(1, std::memory_order_release);
                continue;
            }
            const auto j = i - firstCount;
            const auto& needs = secondPieces[static_cast<size_t>(j)];
            // Pieces are taken in order: the ones waited for already run.
            for (auto g = needs.first; g <= needs.last; ++g)
                while (pending.at(static_cast<size_t>(g)).load(std::memory_order_acquire) > 0 && !failed.load())
                    std::this_thread::yield();
            if (!failed.load())
                guarded([&] { second(j); });
        }
    });
}
}
