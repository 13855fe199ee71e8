#pragma once

#include <torch/torch.h>

#include <functional>

namespace pexora
{
// A layer called on rows [first, first + count) of its input along the split
// dimension, with the tensors every piece uses whole.
using RowsLayer = std::function<torch::Tensor(const torch::Tensor& rows, int64_t first, int64_t count,
                                              const std::vector<torch::Tensor>& shared)>;

// layer(input) for a layer whose rows along `dim` are independent, under
// gradients: the rows are split in sharedWorkPieces() pieces run by
// shareWork, each piece's graph recorded and later back-propagated on the
// thread that takes it; the pieces' outputs joined along `outputDim`. The
// parameters' and `shared` tensors' gradients add up as over one call (a
// tensor made from parameters once, such as joined weights, is passed as
// `shared` rather than made again by every piece). An input without
// gradients gets none. Outside grad
// mode, or with nothing to split, a plain call. `layer` is called during
// this call only.
torch::Tensor callOnSharedRows(const RowsLayer& layer, const torch::Tensor& input, int64_t dim, int64_t outputDim,
                               const std::vector<torch::Tensor>& shared = {});

// The same over pieces that start at the given rows (the first 0, ascending,
// each below the dimension's size), for rows of unequal cost.
torch::Tensor callOnSharedRows(const RowsLayer& layer, const torch::Tensor& input, int64_t dim, int64_t outputDim,
                               const std::vector<torch::Tensor>& shared, const std::vector<int64_t>& pieceFirsts);

// The first rows of at most `pieces` pieces of about equal cost, for rows of
// the given costs: 0 first, ascending, each below the number of rows.
std::vector<int64_t> firstRowsOfEqualCost(const std::vector<int64_t>& costs, int64_t pieces);
}
