#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pexora
{
// The learning rate over a run, as a factor of the configured rate: a linear
// warm-up, then (decay "cosine" or "exponential") a fall to final_lr_ratio at
// the planned total step count, where it stays; decay "none" keeps the full
// rate after the warm-up.
struct LearningRateSchedule
{
    int64_t warmup_steps = 1;
    std::string decay = "none";
    int64_t total_steps = 0;
    double final_lr_ratio = 0.01;

    // Refuses a decay it does not know, a decay without a total step count
    // beyond the warm-up, and a final ratio outside (0, 1] (0 allowed for cosine).
    void check() const;
    // The factor of optimiser step `step` (from 0).
    double factor(int64_t step) const;
};

// Steps the optimiser's rates along a schedule; stepped once per optimiser
// step, so a resumed run replays its count to the saved rate.
class ScheduledLR : public torch::optim::LRScheduler
{
public:
    ScheduledLR(torch::optim::Optimizer& optimizer, LearningRateSchedule schedule);

private:
    std::vector<double> get_lrs() override;
    std::vector<double> rates(int64_t step) const;

    LearningRateSchedule schedule;
    std::vector<double> base_lrs;
};
}
