#pragma once

#include <torch/torch.h>

#include <vector>

namespace pexora
{
// One triangular filter per three consecutive corner frequencies: 0 at the
// first corner, 1 at the second, 0 again at the third, evaluated at every bin
// frequency. Returns filters x bins in double precision (corners.size() - 2
// filters). Corners must ascend strictly.
torch::Tensor triangularFilterBank(const std::vector<double>& binHertz, const std::vector<double>& cornerHertz);
}
