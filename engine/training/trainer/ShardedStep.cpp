#include "training/trainer/ShardedStep.h"

#include "models/common/SharedWork.h"

#include <algorithm>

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
    runTasks(
        count,
        [&](int index) {
            const SharedWorkScope sharing(pieces, helpers);
            shard(index);
        },
        threads);
}
}
