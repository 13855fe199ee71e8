#pragma once

#include "training/trainer/BatchThreads.h"
#include "training/trainer/TrainingModule.h"

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace pexora
{
// The training batches of a run, made ahead of the steps on batch threads and
// handed out in the order they were asked for. Batches that are a pure
// function of seed, epoch and index are made several at once; a source with
// generators of its own gets its batches made one at a time, in order, and
// its generator state is taken before each, so a save after any step can
// hold the state its next batch starts from.
template <class Batch>
class BatchPrefetch
{
public:
    // `prepare` runs on the batch thread after each batch is made.
    BatchPrefetch(const BatchSource<Batch>& source_, uint64_t seed_, int threads,
                  std::function<void(Batch&)> prepare_ = {})
        : source(source_), seed(seed_), ahead(source_.hasGeneratorState() ? 1 : std::max(1, threads)),
          prepare(std::move(prepare_)), makers(ahead)
    {
    }
    // Waits for the batches being made (they read the source).
    ~BatchPrefetch()
    {
        for (auto& item : pending)
            if (item.batch.valid())
                item.batch.wait();
    }

    // Keeps `ahead` batches asked for: the first one ever at (epoch, index),
    // each next one at what `following` gives for the one before.
    template <class Following>
    void fill(int64_t epoch, int64_t index, const Following& following)
    {
        auto position = askedAny ? following(last.first, last.second) : std::make_pair(epoch, index);
        while (static_cast<int>(pending.size()) < ahead)
        {
            ask(position.first, position.second);
            position = following(position.first, position.second);
        }
    }

    // The oldest batch asked for; rethrows its failure.
    Batch take()
    {
        auto item = std::move(pending.front());
        pending.pop_front();
        return item.batch.get();
    }

    // The source's generator state before the oldest batch still to be taken
    // (empty for a source without one).
    std::string generatorStateBeforeNext() const
    {
        if (!pending.empty())
            return pending.front().stateBefore;
        return source.hasGeneratorState() ? source.generatorState() : std::string();
    }

private:
    struct Pending
    {
        std::future<Batch> batch;
        std::string stateBefore;
    };

    void ask(int64_t epoch, int64_t index)
    {
        Pending item;
        // Nothing else is in making for a source with state: one ahead at most.
        if (source.hasGeneratorState())
            item.stateBefore = source.generatorState();
        auto task = std::make_shared<std::packaged_task<Batch()>>([this, epoch, index] {
            auto batch = source.batch(seed, epoch, index);
            if (prepare)
                prepare(batch);
            return batch;
        });
        item.batch = task->get_future();
        makers.queue([task] { (*task)(); });
        pending.push_back(std::move(item));
        last = { epoch, index };
        askedAny = true;
    }

    const BatchSource<Batch>& source;
    uint64_t seed;
    int ahead;
    std::function<void(Batch&)> prepare;
    BatchThreads makers;
    std::deque<Pending> pending;
    std::pair<int64_t, int64_t> last { 0, 0 };
    bool askedAny = false;
};
}
