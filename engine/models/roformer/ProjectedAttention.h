#pragma once

#include <torch/torch.h>

namespace pexora
{
// Gated multi-head attention for inference on the CPU straight from the
// joined projection's rows (batch, tokens, (q k v) heads width + heads, the
// gates' inputs last, their bias added): per head, its queries and keys are
// rotated (where `phasors`, tokens x width / 2 complex, is given) into the
// core's cache as the head is taken, its values read where they lie, and
// each token's result is times its head's sigmoid gate. The result comes in
// the merged layout (batch, tokens, heads width). The same values as the
// rotation, attention and gating run one after another, but for the gates'
// exponential (a unit or so in the last place).
torch::Tensor projectedAttention(const torch::Tensor& projected, int64_t heads, const torch::Tensor& phasors,
                                 double scale);

// Whether projectedAttention runs these rows: float32 on the CPU,
// contiguous, no gradient to record, and a vectorised head for the width.
bool projectedAttentionApplies(const torch::Tensor& projected, int64_t heads);
}
