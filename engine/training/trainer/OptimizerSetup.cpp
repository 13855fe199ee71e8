/*
 * Reads and writes learning rates per parameter group, and builds two schedulers: a warm-up that
 * is a ScheduledLR without decay, and an exponential one that works from the optimiser's current
 * rates.
 */
#include "training/trainer/OptimizerSetup.h"

#include <algorithm>
#include <stdexcept>

namespace pexora
{
std::vector<double> learningRates(const torch::optim::Optimizer& optimizer)
{
    std::vector<double> rates;
    for (const auto& group : optimizer.param_groups())
        rates.push_back(group.options().get_lr());
    return rates;
}

void setLearningRates(torch::optim::Optimizer& optimizer, const std::vector<double>& rates)
{
    auto& groups = optimizer.param_groups();
    // Checked before the first write, so a mismatch leaves every rate as it was.
    if (rates.size() != groups.size())
        throw std::invalid_argument("learning rates for " + std::to_string(rates.size()) + " of "
                                    + std::to_string(groups.size()) + " parameter groups");
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i].options().set_lr(rates[i]);
}

namespace
{
LearningRateSchedule warmupOnly(int64_t warmup_steps)
{
    LearningRateSchedule schedule;
    // The decay stays "none", for which check() asks no total_steps.
    schedule.warmup_steps = warmup_steps;
    return schedule;
}
}

LinearWarmupLR::LinearWarmupLR(torch::optim::Optimizer& optimizer, int64_t warmup_steps)
    : ScheduledLR(optimizer, warmupOnly(warmup_steps))
{
}

ExponentialLR::ExponentialLR(torch::optim::Optimizer& optimizer, double gamma_) : LRScheduler(optimizer), gamma(gamma_)
{
}

std::vector<double> ExponentialLR::get_lrs()
{
    // The factor compounds on the rates now set: with gamma 0.9, 0.1 becomes 0.09, then 0.081.
    auto rates = get_current_lrs();
    for (auto& rate : rates)
        rate *= gamma;
    return rates;
}
}
