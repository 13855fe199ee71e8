/*
 * Lets the trainer pull batches by epoch and index: each request works out the epoch's item order
 * again and builds just the batch asked for, so TrackLoaderSource itself tracks no position.
 */
#include "training/bandit/LoaderSources.h"

namespace pexora
{
TrackLoaderSource::TrackLoaderSource(std::unique_ptr<TrackLoader> loader_) : loader(std::move(loader_)) {}

int64_t TrackLoaderSource::size() const
{
    return loader->batch_count();
}

TrainingBatch TrackLoaderSource::batch(uint64_t, int64_t epoch, int64_t index) const
{
    // The loader draws from its own seed (the data module's).
    const auto order = loader->item_order(static_cast<uint64_t>(epoch));
    return loader->make_batch(order, index, static_cast<uint64_t>(epoch));
}

TrainerData<TrainingBatch> trainerData(const DataModule& data)
{
    TrainerData<TrainingBatch> result;
    // A split without a dataset gets no source, so its loader is never requested with a null
    // dataset.
    if (data.train_dataset)
        result.train = std::make_shared<TrackLoaderSource>(data.train_dataloader());
    if (data.val_dataset)
        result.val.push_back(std::make_shared<TrackLoaderSource>(data.val_dataloader()));
    if (data.test_dataset)
    {
        result.test.push_back(std::make_shared<TrackLoaderSource>(data.test_dataloader()));
        // Prediction gets a second loader over the test dataset, not the test source itself.
        result.predict.push_back(std::make_shared<TrackLoaderSource>(data.predict_dataloader()));
    }
    return result;
}
}
