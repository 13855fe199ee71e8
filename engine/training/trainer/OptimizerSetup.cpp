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
    if (rates.size() != groups.size())
        throw std::invalid_argument("learning rates for " + std::to_string(rates.size()) + " of "
                                    + std::to_string(groups.size()) + " parameter groups");
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i].options().set_lr(rates[i]);
}

LinearWarmupLR::LinearWarmupLR(torch::optim::Optimizer& optimizer, int64_t warmup_steps_)
    : LRScheduler(optimizer), warmup_steps(std::max<int64_t>(warmup_steps_, 1)), base_lrs(learningRates(optimizer))
{
    setLearningRates(optimizer, rates(0));
}

std::vector<double> LinearWarmupLR::rates(int64_t step) const
{
    const double factor = std::min(1.0, static_cast<double>(step + 1) / static_cast<double>(warmup_steps));
    std::vector<double> result;
    for (const double rate : base_lrs)
        result.push_back(rate * factor);
    return result;
}

std::vector<double> LinearWarmupLR::get_lrs()
{
    // Called before the count moves on: the rates of the next optimiser step.
    return rates(static_cast<int64_t>(step_count_) + 1);
}

ExponentialLR::ExponentialLR(torch::optim::Optimizer& optimizer, double gamma_) : LRScheduler(optimizer), gamma(gamma_)
{
}

std::vector<double> ExponentialLR::get_lrs()
{
    auto rates = get_current_lrs();
    for (auto& rate : rates)
        rate *= gamma;
    return rates;
}
}
