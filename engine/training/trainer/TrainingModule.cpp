/*
 * Passes a module's logged tensors on to the trainer's log as plain doubles, for as long as one is
 * attached.
 */
#include "training/trainer/TrainingModule.h"

namespace pexora
{
void LoggingModule::log(const std::string& key, const torch::Tensor& value, const LogOptions& options)
{
    // Tested first, so a detached module pays for no copy to the CPU.
    if (trainingLog != nullptr)
        trainingLog->log(key, value.detach().to(torch::kCPU).to(torch::kFloat64).item<double>(), options);
}

void LoggingModule::log_dict(const NamedTensors& values, const LogOptions& options)
{
    for (const auto& [key, value] : values)
        log(key, value, options);
}

void LoggingModule::attachTrainer(TrainingLog* log, torch::Device device)
{
    trainingLog = log;
    moduleDevice = device;
}
}
