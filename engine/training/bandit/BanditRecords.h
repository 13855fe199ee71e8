#pragma once

#include "models/bandsplit/SeparatorBatch.h"
#include "training/trainer/OptimizerSetup.h"

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// The training configuration's sections are YAML mappings of these shapes;
// nothing validates a section against them, the parsers read the keys.
//   ComponentConfig:  name (class name), kwargs (its keyword options)
//   SchedulerConfig:  name, kwargs, interval ("step" or "epoch")
//   OptimizerConfig:  optimizer (ComponentConfig), scheduler (SchedulerConfig, optional)
using ComponentConfig = YAML::Node;
using SchedulerConfig = YAML::Node;
using OptimizerConfig = YAML::Node;
// SchedulerEntry and OptimizerSetup are the trainer's (training/trainer/OptimizerSetup.h).

// The model's output: per stem, its estimated spectrogram and audio.
using OutputDict = SeparatorOutput;

// A separation model that takes and returns dictionary batches.
struct DictionarySeparator
{
    std::shared_ptr<torch::nn::Module> module;
    std::function<std::pair<SeparatorBatch&, SeparatorOutput>(SeparatorBatch&)> call;
    std::vector<std::string> stems;
    // Separates whole signals in one call instead of chunk by chunk.
    bool whole_signal_inference = false;
};

// Builds an optimiser over the parameters from the section's kwargs.
using OptimizerClass = std::function<std::shared_ptr<torch::optim::Optimizer>(
    const std::vector<torch::Tensor>& parameters, const YAML::Node& kwargs)>;

// Texts of the logged keys and of prediction's output.
inline constexpr const char* key_separator = "/";
inline constexpr const char* train_stage = "train";
inline constexpr const char* validation_stage = "val";
inline constexpr const char* test_stage = "test";
inline constexpr const char* loss_key = "loss";
}
