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
};

// The trainer's options from the configuration's `trainer` section (every
// key a TrainerOptions field; an unknown one is an error naming it) and the
// command line, which wins.
pexora::TrainerOptions trainerOptions(const YAML::Node& config, const CommandOptions& command);

// Runs one stage of the configured system; returns the exit status.
int runStage(const CommandOptions& command);

// Runs an identity model through an overlap-add fader over the file and
// prints whether its output is its input; returns 0 when it is.
int checkFader(const std::filesystem::path& audio);
}
