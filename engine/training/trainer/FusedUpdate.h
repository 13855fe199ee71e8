#pragma once

#include "training/trainer/WeightAverage.h"

#include <torch/torch.h>

#include <algorithm>
#include <vector>

namespace pexora
{
// The update after a step's gradients for an AdamW of plain float32
// parameters: the clipped gradient, the optimiser's step and the weight
// average, value by value in one pass over every parameter, the values split
// evenly over the threads. A network of many small parameters spends more on
// the library's per-tensor calls and on threads waiting for the largest
// parameter than on the arithmetic. Each value's arithmetic is the library's,
// rounded as its float kernels round it.
class FusedUpdate
{
public:
    explicit FusedUpdate(int threads) : count(std::max(1, threads)) {}

    // Clips the gradients of `clipped` to a 2-norm of `maxNorm` (0: none),
    // steps the optimiser and moves `average` (may be null) towards the
    // network's new weights; the gradients it stepped are left at zero, as
    // the optimiser's zero_grad leaves them. False, with nothing done, when the optimiser is
    // not an AdamW without amsgrad, a tensor it would touch is not a
    // contiguous float32 one on the CPU, a clipped gradient is not one the
    // optimiser steps, or `average` does not hold the network's parameters.
    bool apply(torch::optim::Optimizer& optimizer, const std::vector<torch::Tensor>& clipped, double maxNorm,
               WeightAverage* average, torch::nn::Module& network) const;

private:
    int count;
};
}
