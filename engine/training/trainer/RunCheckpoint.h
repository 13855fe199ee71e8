#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// The state of every random generator a run draws from beyond its seed and
// step: the tensor library's CPU generator (dropout, the steps' own draws)
// and the training data's generators, as its source writes them (empty for
// data that is a pure function of seed, epoch and index).
struct GeneratorStates
{
    torch::Tensor tensor_library;
    std::string training_data;
};

class WeightAverage;

// A resumable run lives in one folder:
//   weights.ckpt   the network (engine-loadable)
//   ema.ckpt       the moving average of its weights, when the run keeps one (engine-loadable)
//   optimizer.pt   the optimiser's state
//   generators.pt  the GeneratorStates (missing in runs of earlier versions)
//   state.txt      the RunState, one "key value" line each
//   metrics.jsonl, train.log   the logs
// Each file is written under a temporary name and renamed; state.txt goes
// last, so it names a step only when that step's weights, moments and
// generators are on disk.
class RunCheckpoint
{
public:
    explicit RunCheckpoint(std::filesystem::path folder);

    bool exists() const;
    RunState readState() const;
    // Restores network and optimiser; returns the saved state.
    RunState restore(torch::nn::Module& network, torch::optim::Optimizer& optimizer) const;
    // Nothing when the run saved none.
    std::optional<GeneratorStates> readGenerators() const;
    void save(torch::nn::Module& network, torch::optim::Optimizer& optimizer, const RunState& state,
              const GeneratorStates* generators = nullptr, const WeightAverage* average = nullptr) const;

    const std::filesystem::path& folder() const { return runFolder; }
    std::filesystem::path weightsFile() const { return runFolder / "weights.ckpt"; }
    std::filesystem::path averageFile() const { return runFolder / "ema.ckpt"; }
    std::filesystem::path generatorsFile() const { return runFolder / "generators.pt"; }

private:
    std::filesystem::path runFolder;
};
}
