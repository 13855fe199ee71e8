#pragma once

#include "training/trainer/TrainerSession.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorami_train
{
// What the command line sets over the configuration.
struct CommandOptions
{
    std::string stage; // fit, validate, test, predict
    std::filesystem::path config;
    std::filesystem::path run;
    std::filesystem::path checkpoint;
    std::filesystem::path output;
    std::optional<int64_t> max_steps;
    std::optional<double> max_minutes;
    std::optional<uint64_t> seed;
    int threads = 0;       // tensor threads of each worker (0: one, or libtorch's without workers)
    int workers = 0;       // threads a roformer training step is split over (0: the default)
    int batch_threads = 0; // threads making batches ahead of the steps (0: the trainer's default)
    bool ema = false;      // validate, test, predict with the run's weight average (ema.ckpt)
    // A data-parallel fit: this process's place in it and where the processes meet.
    int world_size = 1;
    int rank = 0;
    std::string master;               // ADDR:PORT of rank 0, over hosts
    std::filesystem::path rendezvous; // a file, for processes on one host
};

// The machine share of a `fit` that the command line leaves open: all the
// allowed CPUs but two (at least one) as workers of one tensor thread each,
// divided among the `localProcesses` of a data-parallel fit on this host.
int defaultWorkers(int allowedCpus, int localProcesses = 1);

// Long training runs yield to interactive work: raises the process's nice
// value to 10 unless it is already that nice or nicer.
void yieldToInteractiveWork();

// The trainer's options from the configuration's `trainer` section (every
// key a TrainerOptions field; an unknown one is an error naming it) and the
// command line, which wins.
pexora::TrainerOptions trainerOptions(const YAML::Node& config, const CommandOptions& command);

// Runs one stage of the configured system; returns the exit status.
int runStage(const CommandOptions& command);

// Runs a fit as `processes` local processes of this program, ranks 0 to
// processes - 1 of one data-parallel run meeting at a file in the run folder:
// `arguments` are this command's own, without the option that asked for it.
// Passes SIGINT, SIGTERM and SIGHUP on; returns the first failing status.
int launchLocalRanks(int processes, const std::filesystem::path& run, const std::vector<std::string>& arguments);

// Draws the run's loss and per-stem validation curves into <run>/curves.png;
// returns the file.
std::filesystem::path plotRun(const std::filesystem::path& run);

// Runs an identity model through an overlap-add fader over the file and
// prints whether its output is its input; returns 0 when it is.
int checkFader(const std::filesystem::path& audio);
}
