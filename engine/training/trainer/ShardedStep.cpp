#include "training/trainer/ShardedStep.h"

#include "models/common/SharedWork.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace pexora
{
void runShards(int count, const std::function<void(int shard)>& shard, int threads)
{
    if (count <= 0)
        return;
    const int helpers = std::max(0, threads - count);
    // Twice a shard's share of the threads: a thread whose piece ends early
    // finds another instead of waiting for the slowest.
    const int pieces = 2 * ((threads + count - 1) / count);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    const std::function<void(int)> guarded = [&](int index) {
        try
        {
            const SharedWorkScope sharing(pieces, helpers);
            shard(index);
        }
        catch (...)
        {
            failures[static_cast<std::size_t>(index)] = std::current_exception();
        }
    };
    runTasks(count, guarded, threads);
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}
}
