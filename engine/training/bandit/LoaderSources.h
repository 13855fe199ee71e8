#pragma once

#include "training/data/DataModule.h"
#include "training/trainer/TrainingModule.h"

#include <memory>

namespace pexora
{
// A data module's loaders as the trainer reads them: batch `index` of
// `epoch` in the loader's own (seeded) order, made on demand.
class TrackLoaderSource : public BatchSource<TrainingBatch>
{
public:
    explicit TrackLoaderSource(std::unique_ptr<TrackLoader> loader);

    int64_t size() const override;
    TrainingBatch batch(uint64_t seed, int64_t epoch, int64_t index) const override;

private:
    std::unique_ptr<TrackLoader> loader;
};

// Training, validation and test loaders; prediction reads the test data.
TrainerData<TrainingBatch> trainerData(const DataModule& data);
}
