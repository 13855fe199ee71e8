#pragma once

#include "training/trainer/LearningRateSchedule.h"

#include <torch/torch.h>

#include <memory>
#include <optional>
#include <string>

namespace pexora
{
// A learning-rate scheduler and when the trainer steps it: "step" after
// every optimiser step, "epoch" (also when absent) after every training epoch.
struct SchedulerEntry
{
    std::shared_ptr<torch::optim::LRScheduler> scheduler;
    std::optional<std::string> interval;
};

// What a training module hands the trainer to optimise with.
struct OptimizerSetup
{
    std::shared_ptr<torch::optim::Optimizer> optimizer;
    std::optional<SchedulerEntry> lr_scheduler;
};

// Every parameter group's learning rate, in group order.
std::vector<double> learningRates(const torch::optim::Optimizer& optimizer);
void setLearningRates(torch::optim::Optimizer& optimizer, const std::vector<double>& rates);

// Linear warm-up: optimiser step s (from 0) runs at the initial rate times
// min(1, (s + 1) / warmup_steps). Stepped once per optimiser step.
class LinearWarmupLR : public ScheduledLR
{
public:
    LinearWarmupLR(torch::optim::Optimizer& optimizer, int64_t warmup_steps);
};

// Multiplies the rates by gamma at every step.
class ExponentialLR : public torch::optim::LRScheduler
{
public:
    ExponentialLR(torch::optim::Optimizer& optimizer, double gamma);

private:
    std::vector<double> get_lrs() override;

    double gamma;
};
}
