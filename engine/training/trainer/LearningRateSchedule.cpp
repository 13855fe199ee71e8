/*
 * Turns a step number into a multiplier and applies it to the rates the optimiser was configured
 * with. ScheduledLR reads those base rates once at construction, checks the schedule and sets the
 * rates of step 0; get_lrs then gives the rates of the steps after it. Each result comes from the
 * base rates and the step number alone, so rounding doesn't build up over a run.
 */
#include "training/trainer/LearningRateSchedule.h"

#include "training/trainer/OptimizerSetup.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pexora
{
void LearningRateSchedule::check() const
{
    if (decay != "none" && decay != "cosine" && decay != "exponential")
        throw std::invalid_argument("unknown decay '" + decay + "' (none, cosine, exponential)");
    if (decay == "none")
        return;
    if (total_steps <= std::max<int64_t>(warmup_steps, 0))
        throw std::invalid_argument("decay '" + decay
                                    + "' needs total_steps, the planned total step count, above warmup_steps");
    const bool cosine = decay == "cosine";
    // Written as a negated condition so that NaN is refused too. Exponential decay can't take 0,
    // since pow(0, progress) is 0 as soon as progress leaves 0.
    if (!(final_lr_ratio <= 1.0 && (final_lr_ratio > 0.0 || (cosine && final_lr_ratio == 0.0))))
        throw std::invalid_argument(cosine ? "final_lr_ratio must be from 0 to 1"
                                           : "final_lr_ratio must be above 0 and at most 1");
}

double LearningRateSchedule::factor(int64_t step) const
{
    const int64_t warmup = std::max<int64_t>(warmup_steps, 1);
    const double warm = std::min(1.0, static_cast<double>(step + 1) / static_cast<double>(warmup));
    if (decay == "none" || step < warmup)
        return warm;
    // With warmup 4, total 104 and final_lr_ratio 0.01, step 54 has progress 50 / 100 = 0.5:
    // cosine gives 0.505, exponential 0.1. The max keeps the divisor above 0 when total_steps is 1
    // and warmup was raised to 1.
    const double progress = std::min(1.0, static_cast<double>(step - warmup)
                                              / static_cast<double>(std::max<int64_t>(total_steps - warmup, 1)));
    if (decay == "cosine")
        return final_lr_ratio + (1.0 - final_lr_ratio) * 0.5 * (1.0 + std::cos(M_PI * progress));
    return std::pow(final_lr_ratio, progress);
}

ScheduledLR::ScheduledLR(torch::optim::Optimizer& optimizer, LearningRateSchedule schedule_)
    : LRScheduler(optimizer), schedule(std::move(schedule_)), base_lrs(learningRates(optimizer))
{
    schedule.check();
    setLearningRates(optimizer, rates(0));
}

std::vector<double> ScheduledLR::rates(int64_t step) const
{
    std::vector<double> result;
    for (const double rate : base_lrs)
        result.push_back(rate * schedule.factor(step));
    return result;
}

std::vector<double> ScheduledLR::get_lrs()
{
    // Called before the count moves on: the rates of the next optimiser step.
    return rates(static_cast<int64_t>(step_count_) + 1);
}
}
