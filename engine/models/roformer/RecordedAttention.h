#pragma once

#include <torch/torch.h>

namespace pexora
{
// Scaled dot-product attention for training on the CPU, with a backward of
// its own: head by head, every product of the forward and the backward runs
// as one loop over a head's small matrices, where the library's batched
// products would split into one call (and three tensor views) per head.
// Only the softmax weights are kept for the backward.
// q, k: (batch, heads, tokens, d), v: (batch, heads, keys, e), float32 ->
// (batch, queries, heads, e), the layout in which the heads are merged back
// into one feature axis. Same result as softmax(q k^T * scale) v.
torch::Tensor recordedAttention(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v, double scale);

// Whether recordedAttention may stand in for the library's attention here.
bool recordedAttentionApplies(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v);
}
