/*
 * Checks how get_audio treats the stem name "mixture": read like the other stems, or left out of
 * loading and summed from them. A small dataset gives each stem a constant value and logs its
 * loads, so one sample tells which stems entered a mixture and the log tells what was read, in
 * order. The static compute_mixture is then called directly, on a map that already has a mixture
 * and on an empty one.
 */
#include <gtest/gtest.h>

#include "training/data/SeparationDatasetBase.h"

using namespace pexora;

namespace
{
// Stem "a" holds 1, "b" 2, a loaded "mixture" 100; records what it loads.
class TableDataset : public SeparationDatasetBase
{
public:
    TableDataset(std::vector<std::string> stems, bool mix)
        : SeparationDatasetBase("s", std::move(stems), { "t" }, "", 1, false, mix)
    {
    }
    int64_t size() const override { return 1; }
    TrackIdentifier get_identifier(int64_t) const override { return { { "track_id", "t" } }; }
    TrackExample get_item(int64_t, ItemRandom&) const override { return {}; }
    torch::Tensor get_stem(const std::string& stem, const TrackIdentifier&) const override
    {
        loaded.push_back(stem);
        return torch::full({ 1, 2 }, stem == "a" ? 1.0 : stem == "b" ? 2.0 : 100.0);
    }
    // Mutable because get_stem is const, yet has to append to the log.
    mutable std::vector<std::string> loaded;
};

std::vector<std::string> keys(const StemAudioMap& audio)
{
    std::vector<std::string> names;
    for (const auto& entry : audio)
        names.push_back(entry.first);
    return names;
}
}

TEST(SeparationDatasetBase, MixtureLoadedAtItsPlaceOrSummedLast)
{
    struct Case
    {
        std::vector<std::string> stems;
        bool mix;
        std::vector<std::string> loaded, keys;
        double mixture;
    };
    for (const auto& c : std::vector<Case> {
             { { "mixture", "a", "b" }, true, { "a", "b" }, { "a", "b", "mixture" }, 3.0 },
             { { "a", "b" }, true, { "a", "b" }, { "a", "b", "mixture" }, 3.0 },
             { { "mixture", "a", "b" }, false, { "mixture", "a", "b" }, { "mixture", "a", "b" }, 100.0 },
             { { "mixture", "mixture" }, true, {}, { "mixture" }, 0.0 } })
    {
        TableDataset dataset(c.stems, c.mix);
        const auto audio = dataset.get_audio({ { "track_id", "t" } });
        EXPECT_EQ(dataset.loaded, c.loaded);
        EXPECT_EQ(keys(audio), c.keys);
        // flatten() gives even a zero-dimensional tensor, such as the sum over no stems, an
        // element to index.
        EXPECT_DOUBLE_EQ(namedTensor(audio, "mixture", "audio").flatten()[0].item<double>(), c.mixture);
    }
    // An existing mixture never enters the sum.
    const StemAudioMap withMixture { { "mixture", torch::ones({ 2 }) }, { "a", torch::full({ 2 }, 4.0) } };
    // The ones of the existing mixture would make this 5 if they were added.
    EXPECT_DOUBLE_EQ(SeparationDatasetBase::compute_mixture(withMixture)[1].item<double>(), 4.0);
    EXPECT_EQ(SeparationDatasetBase::compute_mixture({}).dim(), 0);
}
