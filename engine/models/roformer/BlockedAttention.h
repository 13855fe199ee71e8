#pragma once

#include <torch/torch.h>

namespace pexora
{
// Scaled dot-product attention for inference on the CPU, one head (or a few
// short ones) at a time: each task's similarity matrix stays in the core's
// cache from its product through the softmax to the weighted sum, instead of
// every head's matrix making three trips through main memory. Same result as
// softmax(q k^T * scale) v; no autograd.
// q: (..., queries, d), k: (..., keys, d), v: (..., keys, e) -> (..., queries, e).
// With `tokensBeforeHeads` the inputs are (batch, heads, tokens, d) and the
// output comes as (batch, queries, heads, e), the layout in which the heads
// are merged back into one feature axis. The heads run in vector registers
// of at most `maxVectorBits` bits where the CPU has such units, else as
// plain loops.
torch::Tensor blockedAttention(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v, double scale,
                               bool tokensBeforeHeads = false, int maxVectorBits = 512);

// Whether blockedAttention may stand in for the library's attention here:
// float tensors on the CPU with no gradient to record.
bool blockedAttentionApplies(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v);
}
