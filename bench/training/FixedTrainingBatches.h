#pragma once

#include "train/TrainingBatches.h"
#include "training/trainer/TrainingModule.h"

namespace training_bench
{
// The same batch at every step (a fresh copy each time, as the step may
// change what it is handed), so a step's time is the step's alone.
class FixedTrainingBatches : public pexora::BatchSource<drumtraining::TrainingBatch>
{
public:
    explicit FixedTrainingBatches(drumtraining::TrainingBatch batch) : fixed(std::move(batch)) {}
    int64_t size() const override { return 0; }
    drumtraining::TrainingBatch batch(uint64_t, int64_t, int64_t) const override
    {
        return { fixed.mixture.clone(), fixed.stems.clone(), {}, {}, {} };
    }

private:
    drumtraining::TrainingBatch fixed;
};
}
