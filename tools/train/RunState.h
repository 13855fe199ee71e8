#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace drumtraining
{
// A resumable training run lives in one folder:
//   weights.ckpt   the model (engine-loadable)
//   optimizer.pt   the optimiser's moments
//   state.txt      step count, seed and training seconds so far
//   train.log      one line per logging interval
struct RunProgress
{
    int64_t step = 0;
    uint64_t seed = 1;
    double seconds = 0.0; // wall-clock training time over all sessions
};

class RunFolder
{
public:
    explicit RunFolder(std::filesystem::path folder);

    bool hasSavedState() const;
    RunProgress readProgress() const;
    // Restores model and optimiser; returns the saved progress.
    RunProgress restore(torch::nn::Module& model, torch::optim::Optimizer& optimizer) const;
    // Saves all three parts, each through a temporary file.
    void save(torch::nn::Module& model, torch::optim::Optimizer& optimizer, const RunProgress& progress) const;

    std::filesystem::path weightsFile() const { return folder / "weights.ckpt"; }
    std::filesystem::path logFile() const { return folder / "train.log"; }

private:
    std::filesystem::path folder;
};
}
