/*
 * Runs a loader over a dataset whose items hold their own index and a random draw, so a batch
 * shows which items it holds and which random numbers they got. Batches made by worker threads
 * must equal those made in the calling thread, also when an epoch is resumed part way. Failing
 * items and the stacking of examples into a batch are covered as well.
 */
#include <gtest/gtest.h>

#include "training/data/TrackLoader.h"

using namespace pexora;

namespace
{
// Item i: one stem holding i and a random draw; item 13 fails.
class CountingDataset : public SeparationDatasetBase
{
public:
    explicit CountingDataset(int64_t count_)
        : SeparationDatasetBase("s", { "a" }, {}, "", 1, false, false), count(count_)
    {
    }
    int64_t size() const override { return count; }
    TrackIdentifier get_identifier(int64_t index) const override { return { { "track_id", std::to_string(index) } }; }
    TrackExample get_item(int64_t index, ItemRandom& random) const override
    {
        if (index == 13)
            throw std::runtime_error("item 13 is broken");
        // The draw makes the comparison cover randomness too: a worker that drew in another order
        // would deliver other values.
        return { { { "a",
                     torch::tensor({ static_cast<double>(index), random.unit() }, torch::kDouble).reshape({ 1, 2 }) } },
                 "s/" + std::to_string(index) };
    }
    const int64_t count;
};

// Reads an epoch to its end, where next() returns nothing, and checks that the track names stayed
// with their audio.
std::vector<std::vector<double>> drain(TrackLoader::Epoch epoch)
{
    std::vector<std::vector<double>> batches;
    while (auto batch = epoch.next())
    {
        const auto& a = namedTensor(batch->stem_audio, "a", "batch");
        std::vector<double> values(a.data_ptr<double>(), a.data_ptr<double>() + a.numel());
        EXPECT_EQ(batch->track_id.size(), static_cast<size_t>(a.size(0)));
        // Each item contributes two values, so its index is at 2 * i and its draw just after.
        for (size_t i = 0; i < batch->track_id.size(); ++i)
            EXPECT_EQ(batch->track_id[i], "s/" + std::to_string(static_cast<int>(values[2 * i])));
        batches.push_back(values);
    }
    return batches;
}
}

TEST(TrackLoader, WorkersDeliverTheBatchesOfTheCallingThreadInOrder)
{
    auto data = std::make_shared<CountingDataset>(10);
    // The settings are batch size, worker count, shuffling, dropping of an incomplete last batch,
    // and seed. The two loaders differ in the worker count alone.
    TrackLoader serial(data, { 3, 0, true, false, 42 });
    TrackLoader threaded(data, { 3, 3, true, false, 42 });
    EXPECT_EQ(serial.batch_count(), 4);
    const auto expected = drain(serial.epoch(1));
    ASSERT_EQ(expected.size(), 4u);
    // Ten items in threes leave one for the fourth batch, and one item is two values.
    EXPECT_EQ(expected.back().size(), 2u);
    EXPECT_EQ(drain(threaded.epoch(1)), expected);

    // Another epoch shuffles otherwise; a resumed epoch continues the same way.
    EXPECT_NE(drain(serial.epoch(2)), expected);
    const auto resumed = drain(threaded.epoch(1, 2));
    // Starting at batch 2 must give the last two batches with the same draws, so the draws cannot
    // depend on batches made earlier.
    EXPECT_EQ(resumed, std::vector<std::vector<double>>(expected.begin() + 2, expected.end()));

    TrackLoader ordered(data, { 4, 2, false, true, 0 });
    const auto plain = drain(ordered.epoch(0));
    // Ten items in fours make two full batches; the two items left over are dropped.
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1][0], 4.0);
}

TEST(TrackLoader, AFailedItemReachesTheCaller)
{
    auto data = std::make_shared<CountingDataset>(20);
    TrackLoader loader(data, { 4, 2, false, false, 0 });
    auto epoch = loader.epoch(0);
    // Item 13 is in the fourth batch, items 12 to 15. The three before it must still arrive, and
    // the error must wait for its turn.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(epoch.next());
    EXPECT_THROW(epoch.next(), std::runtime_error);
    // Leaving an epoch with batches still in flight is safe.
    auto abandoned = loader.epoch(0);
    EXPECT_THROW(TrackLoader(data, { 0, 0, false, false, 0 }), std::invalid_argument);
}

TEST(Collate, StacksMatchingStemsAndRefusesOthers)
{
    const auto batch = collate({ { { { "a", torch::zeros({ 2, 3 }) }, { "b", torch::ones({ 2, 3 }) } }, "x" },
                                 { { { "a", torch::zeros({ 2, 3 }) }, { "b", torch::ones({ 2, 3 }) } }, "y" } });
    // Stacking puts the item count in front: two stems of 2 by 3 become 2 by 2 by 3.
    EXPECT_EQ(namedTensor(batch.stem_audio, "b", "batch").sizes(), torch::IntArrayRef({ 2, 2, 3 }));
    EXPECT_EQ(batch.track_id, (std::vector<std::string> { "x", "y" }));
    EXPECT_THROW(
        collate({ { { { "a", torch::zeros({ 2, 3 }) } }, "x" }, { { { "b", torch::zeros({ 2, 3 }) } }, "y" } }),
        std::invalid_argument);
    EXPECT_THROW(
        collate({ { { { "a", torch::zeros({ 2, 3 }) } }, "x" }, { { { "a", torch::zeros({ 2, 4 }) } }, "y" } }),
        std::invalid_argument);
}
