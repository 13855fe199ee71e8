#pragma once

#include <torch/torch.h>

namespace pexora
{
// Columns of signalErrorSums' result.
enum SignalErrorSum : int64_t
{
    absoluteErrorSum = 0, // sum |e - r|
    squaredErrorSum = 1,  // sum (e - r)^2
    estimateEnergy = 2,   // sum e^2
    referenceEnergy = 3,  // sum r^2
    signalErrorSumCount = 4
};

// For each row of estimates and references of one shape (rows along every
// dimension but the last): the four sums above over the row's samples, rows
// x 4, in one pass over both instead of one chain of whole-signal operations
// per term. On a thread that shares its work (SharedWorkScope), and in the
// backward, the rows are split over the pieces. The estimates get gradients
// through the first three sums; the references get none.
torch::Tensor signalErrorSums(const torch::Tensor& estimates, const torch::Tensor& references);
}
