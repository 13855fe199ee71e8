#pragma once

#include <functional>

namespace pexora
{
// Runs the shards of one training step at once: shard 0 on the calling thread,
// the others on the process's task pool (runTasks), each under the caller's autograd
// modes and with the tensor library's thread count. A shard computes its part
// of the loss and calls backward itself; gradients of shared parameters add up
// (the library's accumulation is thread-safe), so after the call the
// parameters hold the gradients of the whole step. Returns when every shard
// has ended and rethrows the first failure.
//
// One tensor thread per shard scales where the library's own threads don't:
// the networks' operations are too small to share out well.
//
// Given more `threads` than shards, each shard splits its rows over the
// spare ones too (SharedWorkScope), in twice as many pieces as its share of
// the threads; any thread with nothing of its own to do takes any shard's.
void runShards(int count, const std::function<void(int shard)>& shard, int threads = 0);
}
