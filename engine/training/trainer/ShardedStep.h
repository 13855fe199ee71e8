#pragma once

#include <functional>

namespace pexora
{
// Runs the shards of one training step at once: shard 0 on the calling thread,
// every other one on a thread of its own, each under the caller's autograd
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
// spare ones too (SharedWorkScope): pieces enough for its share of them.
void runShards(int count, const std::function<void(int shard)>& shard, int threads = 0);
}
