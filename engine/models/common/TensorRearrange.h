#pragma once

#include <torch/torch.h>

#include <vector>

namespace pexora
{
// Sizes of the leading axes that packLeading merged into one.
using PackedShape = std::vector<int64_t>;

struct PackedTensor
{
    torch::Tensor tensor;
    PackedShape shape;
};

// Merges every axis but the last `trailingAxes` into one leading axis.
PackedTensor packLeading(const torch::Tensor& tensor, int64_t trailingAxes);

// Splits the first axis back into `shape`; the remaining axes are kept.
torch::Tensor unpackLeading(const torch::Tensor& tensor, const PackedShape& shape);
}
