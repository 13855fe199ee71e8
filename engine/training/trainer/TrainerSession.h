#pragma once

#include "training/trainer/OptimizerSetup.h"
#include "training/trainer/ProgressDisplay.h"
#include "training/trainer/RunCheckpoint.h"
#include "training/trainer/DataParallelGroup.h"
#include "training/trainer/TrainingLog.h"
#include "training/trainer/WeightAverage.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pexora
{
struct TrainerOptions
{
    std::filesystem::path run_folder;
    uint64_t seed = 1;        // of a new run; a resumed run keeps its own
    int64_t max_steps = 0;    // total optimiser steps (0: no limit)
    int64_t max_epochs = 0;   // total training epochs (0: no limit)
    double max_minutes = 0.0; // of this session (0: no limit)
    double save_minutes = 5.0;
    double gradient_clip_val = 0.0;   // gradient norm limit (0: none)
    int64_t val_check_interval = 0;   // steps between validations (0: at each epoch end)
    int64_t limit_val_batches = 0;    // per validation loader (0: all)
    int64_t log_every_n_steps = 10;   // plain progress lines off a terminal
    std::filesystem::path checkpoint; // weights for validate, test, predict (default: the run's)
    torch::Device device = torch::kCPU;
    // The processes of a data-parallel run (none: this process alone). Only
    // the writer (rank 0) saves the run; the others log to log_folder.
    std::shared_ptr<DataParallelGroup> parallel;
    std::filesystem::path log_folder; // default: the run folder
    double ema_decay = 0.0;           // of the weights' moving average, saved as ema.ckpt (0: none)
    int batch_threads = 2;            // threads making training batches ahead of the steps
    // Compute threads of the update after the gradients (their sum over
    // processes, clipping, optimiser step, weight average); 0: the caller's.
    int update_threads = 0;
};

// The parts of a trainer that do not depend on the batch type: the run's
// logs, progress display, checkpoint, clock and the stop request that
// SIGINT and SIGTERM raise while a stage runs.
class TrainerSession
{
public:
    explicit TrainerSession(const TrainerOptions& options);
    ~TrainerSession();
    TrainerSession(const TrainerSession&) = delete;
    TrainerSession& operator=(const TrainerSession&) = delete;

    const TrainerOptions& options() const { return settings; }
    TrainingLog& log() { return trainingLog; }
    ProgressDisplay& progress() { return display; }
    RunCheckpoint& checkpoint() { return runCheckpoint; }

    // Prints and writes a line to train.log.
    void say(const std::string& text);

    // Restores the run when its folder holds one (returns true), else starts
    // `state` with the options' seed. The learning rates are reset to those
    // of a fresh setup and the scheduler replayed to the saved count.
    bool resume(torch::nn::Module& network, OptimizerSetup& setup, RunState& state);
    // Loads weights for evaluation: the options' checkpoint, else the run's
    // weights when present; returns the file used, if any.
    std::optional<std::filesystem::path> loadWeights(torch::nn::Module& network);

    // Sets the tensor library's generator for the first step of this session:
    // a new run's from its seed; a resumed run's as saved, with the training
    // data's saved state handed to `restoreData`. A run saved without them
    // (by an earlier version) seeds it from its seed and step, as that
    // version did for every step, and says so.
    void startGenerators(bool resumed, const RunState& state,
                         const std::function<void(const std::string&)>& restoreData);
    // The generators' state now, with the training data's as given.
    static GeneratorStates generatorStates(const std::string& trainingData);

    // The weights' moving average when the options keep one: a resumed run's
    // as saved, else started at the network's weights (said when resumed).
    std::optional<WeightAverage> startAverage(torch::nn::Module& network, bool resumed);

    void save(torch::nn::Module& network, torch::optim::Optimizer& optimizer, RunState& state,
              const GeneratorStates* generators = nullptr, const WeightAverage* average = nullptr);
    bool saveDue() const;
    // Adds the time since the last call to the state's training seconds.
    void countTime(RunState& state);
    double sessionMinutes() const;

    static bool stopRequested();

private:
    TrainerOptions settings;
    TrainingLog trainingLog;
    ProgressDisplay display;
    RunCheckpoint runCheckpoint;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastSave;
    std::chrono::steady_clock::time_point lastCount;
    struct sigaction previousInterrupt
    {
    };
    struct sigaction previousTerminate
    {
    };
};

// Seed of the generator for one step: resumed steps draw what they would have.
uint64_t stepSeed(uint64_t seed, int64_t step);
}
