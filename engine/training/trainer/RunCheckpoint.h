#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>

namespace pexora
{
// Where a run stands. A run folder of the earlier training tool holds only
// step, seed and seconds; its epoch is 0 and its batch and scheduler counts
// are its step (one endless epoch, a scheduler stepped per step).
struct RunState
{
    int64_t step = 0;  // optimiser steps so far
    int64_t epoch = 0; // training epochs completed
    int64_t batch = 0; // batches done in the current epoch
    uint64_t seed = 1;
    double seconds = 0.0;        // training time over all sessions
    int64_t scheduler_steps = 0; // times the learning-rate scheduler was stepped
};

// A resumable run lives in one folder:
//   weights.ckpt   the network (engine-loadable)
//   optimizer.pt   the optimiser's state
//   state.txt      the RunState, one "key value" line each
//   metrics.jsonl, train.log   the logs
// Each file is written under a temporary name and renamed; state.txt goes
// last, so it names a step only when that step's weights and moments are on disk.
class RunCheckpoint
{
public:
    explicit RunCheckpoint(std::filesystem::path folder);

    bool exists() const;
    RunState readState() const;
    // Restores network and optimiser; returns the saved state.
    RunState restore(torch::nn::Module& network, torch::optim::Optimizer& optimizer) const;
    void save(torch::nn::Module& network, torch::optim::Optimizer& optimizer, const RunState& state) const;

    const std::filesystem::path& folder() const { return runFolder; }
    std::filesystem::path weightsFile() const { return runFolder / "weights.ckpt"; }

private:
    std::filesystem::path runFolder;
};
}
