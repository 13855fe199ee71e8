#pragma once

#include <torch/torch.h>

namespace pexora
{
// Folds k sub-bands of the row axis into the channel axis:
// (b, c, f, t) -> (b, c * k, f / k, t). Input channel ch, sub-band band
// becomes output channel ch * k + band; its row r is input row band * (f / k) + r.
torch::Tensor cac2cws(const torch::Tensor& x, int64_t k);

// Exact inverse of cac2cws: (b, c, f, t) -> (b, c / k, f * k, t).
torch::Tensor cws2cac(const torch::Tensor& x, int64_t k);
}
