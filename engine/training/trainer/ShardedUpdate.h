#pragma once

#include "training/trainer/WeightAverage.h"

#include <torch/torch.h>

#include <memory>
#include <string>
#include <vector>

namespace pexora
{
// The update after a step's gradients (clipping, optimiser step, weight
// average) over shards of the parameters at once, one thread each: most
// parameters are too small for the tensor library to share one out, so on
// one thread the update would keep the step's other threads waiting. Every
// parameter's own arithmetic is what the library's one-thread update does.
class ShardedUpdate
{
public:
    // `threads` below 2: the plain library calls on the calling thread.
    explicit ShardedUpdate(int threads) : count(threads) {}

    // As torch::nn::utils::clip_grad_norm_ with the 2-norm; returns the norm before clipping.
    double clipGradientNorm(const std::vector<torch::Tensor>& parameters, double maxNorm) const;
    // An AdamW's step with its own state, most of each parameter's arithmetic
    // in one pass over its values; any other optimiser steps as it would alone.
    // The shards' optimisers are kept from step to step while the parameters stay.
    void step(torch::optim::Optimizer& optimizer);
    void update(WeightAverage& average, torch::nn::Module& network) const;

    // Indices of `sizes` in `shards` groups of about equal sums.
    static std::vector<std::vector<std::size_t>> balance(const std::vector<int64_t>& sizes, int shards);

private:
    // One shard's optimiser over its parameters, in groups that keep the whole
    // optimiser's options, and the state keys of those parameters.
    struct Part
    {
        std::unique_ptr<torch::optim::AdamW> optimizer;
        std::vector<std::size_t> groups; // the whole optimiser's group of each of its groups
        std::vector<std::string> keys;
    };
    void buildParts(torch::optim::AdamW& optimizer, const std::vector<const void*>& layout);

    int count;
    std::vector<Part> parts;
    // What the parts were built for: each group's parameters, groups ended by null.
    std::vector<const void*> partsLayout;
};
}
