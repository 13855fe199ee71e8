/*
 * Turns a dataset into batches, epoch by epoch, either on the calling thread or on a pool of
 * workers. An Epoch fixes its item order at the start, queues some batches ahead and hands them
 * out in batch order through a queue of futures, whichever worker finishes first. Each item's
 * random stream is seeded from the seed, the epoch and the item index, so the draws do not depend
 * on the number of workers or on timing.
 */
#include "training/data/TrackLoader.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <thread>

namespace pexora
{
// Stacks each stem along a new first axis, so four items of 2 x 1000 become 4 x 2 x 1000. No
// examples give an empty batch.
TrackExampleBatch collate(std::vector<TrackExample> examples)
{
    TrackExampleBatch batch;
    if (examples.empty())
        return batch;
    const auto& first = examples.front().stem_audio;
    for (size_t s = 0; s < first.size(); ++s)
    {
        const auto& stem = first[s].first;
        std::vector<torch::Tensor> items;
        for (const auto& example : examples)
        {
            // Stems are matched by position, so the same names in another order are refused as
            // well.
            if (example.stem_audio.size() != first.size() || example.stem_audio[s].first != stem)
                throw std::invalid_argument("cannot batch " + example.track_id + " with " + examples.front().track_id
                                            + ": their stems differ");
            const auto& samples = example.stem_audio[s].second;
            if (!samples.sizes().equals(first[s].second.sizes()))
                throw std::invalid_argument("cannot batch " + example.track_id + " with " + examples.front().track_id
                                            + ": stem '" + stem + "' differs in shape");
            items.push_back(samples);
        }
        batch.stem_audio.emplace_back(stem, torch::stack(items));
    }
    // Moved out only after the loop above, whose error messages still need the names.
    for (auto& example : examples)
        batch.track_id.push_back(std::move(example.track_id));
    return batch;
}

// Fixed worker threads taking tasks in submission order.
class WorkerPool
{
public:
    explicit WorkerPool(int64_t count)
    {
        for (int64_t i = 0; i < count; ++i)
            threads.emplace_back([this] { run(); });
    }

    // Tasks still queued are dropped, while those already running finish before join returns. The
    // lock is released before the wake-up so that woken workers can take it.
    ~WorkerPool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            while (!tasks.empty())
                tasks.pop();
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    void submit(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push(std::move(task));
        }
        wake.notify_one();
    }

    size_t size() const { return threads.size(); }

private:
    void run()
    {
        for (;;)
        {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate covers both spurious wake-ups and a task submitted before this
                // worker began to wait.
                wake.wait(lock, [this] { return stopping || !tasks.empty(); });
                if (stopping)
                    return;
                task = std::move(tasks.front());
                tasks.pop();
            }
            // Runs without the lock, so other workers can take tasks meanwhile. An exception that
            // escaped here would end the program; the loader's tasks are packaged_tasks, which
            // store it in their future instead.
            task();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::queue<std::function<void()>> tasks;
    bool stopping = false;
    std::vector<std::thread> threads;
};

TrackLoader::TrackLoader(std::shared_ptr<const SeparationDatasetBase> dataset, LoaderSettings settings_)
    : settings(settings_), data(std::move(dataset))
{
    if (!data)
        throw std::invalid_argument("a loader needs a dataset");
    if (settings.batch_size <= 0)
        throw std::invalid_argument("batch_size must be positive");
    if (settings.worker_count < 0)
        throw std::invalid_argument("worker_count must not be negative");
    if (settings.worker_count > 0)
        pool = std::make_shared<WorkerPool>(settings.worker_count);
}

TrackLoader::~TrackLoader() = default;

int64_t TrackLoader::batch_count() const
{
    const auto items = data->size();
    // With 10 items and a batch size of 4, drop_last gives 2 batches; otherwise rounding up gives
    // 3, the last with 2 items.
    return settings.drop_last ? items / settings.batch_size : (items + settings.batch_size - 1) / settings.batch_size;
}

std::vector<int64_t> TrackLoader::item_order(uint64_t epoch) const
{
    std::vector<int64_t> order(static_cast<size_t>(data->size()));
    std::iota(order.begin(), order.end(), 0);
    if (settings.shuffle)
    {
        // The shuffle draws from its own stream: index ~0 is no item's.
        ItemRandom random(settings.seed, epoch, ~uint64_t { 0 });
        // The same seed and epoch give the same permutation, which lets an epoch be resumed at a
        // later batch.
        std::shuffle(order.begin(), order.end(), random.engine());
    }
    return order;
}

TrackExampleBatch TrackLoader::make_batch(const std::vector<int64_t>& order, int64_t batch, uint64_t epoch) const
{
    return make_batch(*data, settings, order, batch, epoch);
}

TrackExampleBatch TrackLoader::make_batch(const SeparationDatasetBase& dataset, const LoaderSettings& settings,
                                          const std::vector<int64_t>& order, int64_t batch, uint64_t epoch)
{
    // For 10 items in batches of 4, batch 2 covers positions 8 up to min(10, 12) = 10, so the last
    // batch may be short.
    const auto begin = static_cast<size_t>(batch * settings.batch_size);
    const auto end = std::min(order.size(), begin + static_cast<size_t>(settings.batch_size));
    std::vector<TrackExample> examples;
    for (auto i = begin; i < end; ++i)
    {
        // Seeded by the item's dataset index, not its place in the shuffled order.
        ItemRandom random(settings.seed, epoch, static_cast<uint64_t>(order[i]));
        examples.push_back(dataset.get_item(order[i], random));
    }
    return collate(std::move(examples));
}

TrackLoader::Epoch TrackLoader::epoch(uint64_t epoch, int64_t first_batch) const
{
    return Epoch(*this, epoch, first_batch);
}

TrackLoader::Epoch::Epoch(const TrackLoader& loader_, uint64_t epoch_, int64_t first_batch)
    : data(loader_.data), settings(loader_.settings), pool(loader_.pool), epoch(epoch_),
      order(std::make_shared<const std::vector<int64_t>>(loader_.item_order(epoch_))),
      next_request(std::max<int64_t>(0, first_batch)), batch_total(loader_.batch_count())
{
    // Keep every worker busy, with one batch ready ahead of each.
    const auto ahead = pool ? static_cast<int64_t>(pool->size()) * 2 : 0;
    // With 3 workers, 10 batches and first_batch 2, this queues batches 2 to 7 and leaves
    // next_request at 8. Without a pool nothing is queued and next() does the work.
    for (int64_t i = 0; i < ahead && next_request < batch_total; ++i)
        request(next_request++);
}

void TrackLoader::Epoch::request(int64_t batch)
{
    // The task holds what it reads: it may outlive this epoch.
    auto task = std::make_shared<std::packaged_task<TrackExampleBatch()>>(
        [data = data, settings = settings, order = order, batch, epoch = epoch] {
            return make_batch(*data, settings, *order, batch, epoch);
        });
    // Futures are stored in request order, and this alone keeps the batches in sequence.
    pending.push_back(task->get_future());
    pool->submit([task] { (*task)(); });
}

std::optional<TrackExampleBatch> TrackLoader::Epoch::next()
{
    if (!pool)
    {
        if (next_request >= batch_total)
            return std::nullopt;
        // next_request advances before the batch is made, so if making it throws, the following
        // call moves on to the next batch, as it does with a pool.
        return make_batch(*data, settings, *order, next_request++, epoch);
    }
    if (pending.empty())
        return std::nullopt;
    auto ready = std::move(pending.front());
    pending.pop_front();
    // The replacement is requested before waiting on the current batch, so the workers stay
    // supplied while this thread blocks.
    if (next_request < batch_total)
        request(next_request++);
    // Blocks until the batch is done and rethrows here whatever its task threw.
    return ready.get();
}
}
