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
    int threads = 0;
    int workers = 1; // threads a roformer training step is split over
    // A data-parallel fit: this process's place in it and where the processes meet.
    int world_size = 1;
    int rank = 0;
    std::string master;               // ADDR:PORT of rank 0, over hosts
    std::filesystem::path rendezvous; // a file, for processes on one host
};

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

// Runs an identity model through an overlap-add fader over the file and
// prints whether its output is its input; returns 0 when it is.
int checkFader(const std::filesystem::path& audio);
}
