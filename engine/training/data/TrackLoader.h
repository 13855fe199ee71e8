#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "training/data/SeparationDatasetBase.h"

namespace pexora
{
// Stacks the examples' stems along a new first axis and lists their track
// ids; every example must carry the same stems in the same order and shapes.
TrackExampleBatch collate(std::vector<TrackExample> examples);

struct LoaderSettings
{
    int64_t batch_size = 1;
    // 0: items are made on the calling thread.
    int64_t worker_count = 0;
    bool shuffle = false;
    bool drop_last = false;
    uint64_t seed = 0;
};

class WorkerPool;

// Reads a dataset in batches: shuffled per epoch (from the seed and the
// epoch), items made and collated on worker threads, batches delivered in
// order. Each item draws from ItemRandom(seed, epoch, item index).
class TrackLoader
{
public:
    TrackLoader(std::shared_ptr<const SeparationDatasetBase> dataset, LoaderSettings settings);
    ~TrackLoader();
    TrackLoader(const TrackLoader&) = delete;
    TrackLoader& operator=(const TrackLoader&) = delete;

    int64_t batch_count() const;
    const SeparationDatasetBase& dataset() const { return *data; }
    const LoaderSettings settings;

    // The batches of one epoch, from `first_batch` on (to resume a run). An
    // epoch shares the dataset and the workers: it may outlive its loader.
    class Epoch
    {
    public:
        // The next batch, or none at the end. A failed item rethrows here.
        std::optional<TrackExampleBatch> next();

    private:
        friend class TrackLoader;
        Epoch(const TrackLoader& loader, uint64_t epoch, int64_t first_batch);
        void request(int64_t batch);

        std::shared_ptr<const SeparationDatasetBase> data;
        LoaderSettings settings;
        std::shared_ptr<WorkerPool> pool;
        uint64_t epoch;
        std::shared_ptr<const std::vector<int64_t>> order;
        int64_t next_request;
        int64_t batch_total;
        std::deque<std::future<TrackExampleBatch>> pending;
    };
    Epoch epoch(uint64_t epoch, int64_t first_batch = 0) const;

    // The item indices of one epoch in delivery order.
    std::vector<int64_t> item_order(uint64_t epoch) const;
    TrackExampleBatch make_batch(const std::vector<int64_t>& order, int64_t batch, uint64_t epoch) const;
    static TrackExampleBatch make_batch(const SeparationDatasetBase& dataset, const LoaderSettings& settings,
                                        const std::vector<int64_t>& order, int64_t batch, uint64_t epoch);

private:
    std::shared_ptr<const SeparationDatasetBase> data;
    std::shared_ptr<WorkerPool> pool;
};
}
