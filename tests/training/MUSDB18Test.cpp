/*
 * Exercises the MUSDB18 datasets and data module on small folder trees of WAV files written for
 * each test. A sample's value depends on its stem, its entry and its position, so one value read
 * back shows which file and offset it came from. The track form is checked for how it splits and
 * counts folders, the excerpt form for index wrapping, gains, mixing and peak scaling. The last
 * test joins both forms under one root and reads a batch through the loader.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TrainingFixtures.h"
#include "training/data/DataModule.h"
#include "training/data/MUSDB18Datasets.h"

using namespace pexora;
using namespace training_fixtures;
namespace fs = std::filesystem;

namespace
{
// The position in this list sets the stem's starting level: vocals 0, bass 1/8, drums 2/8, other
// 3/8, mixture 4/8. Reordering it changes the expected values below.
const std::vector<std::string> stems { "vocals", "bass", "drums", "other", "mixture" };

// Stem k of a folder ramps from k / 8 + offset.
void writeEntry(const fs::path& folder, int64_t samples, double offset = 0.0)
{
    for (size_t k = 0; k < stems.size(); ++k)
        writeWav(folder / (stems[k] + ".wav"), samples, 44100, static_cast<double>(k) / 8 + offset);
}

// The track form: 100 training folders (the validation tracks among them)
// and 50 test folders; only `real` test tracks hold files.
fs::path makeTrackForm(int trainingCount = 100)
{
    const auto root = freshFolder("musdb-tracks");
    // A copy, so the names added below do not reach the class's shared list.
    auto names = MUSDB18TrackDataset::validation_tracks;
    // Fills up after the validation names: with 14 of them, 86 numbered tracks make 100. The
    // resize only cuts when fewer folders are asked for than there are validation names.
    for (int i = 0; static_cast<int>(names.size()) < trainingCount; ++i)
        names.push_back("Track " + std::to_string(i));
    names.resize(static_cast<size_t>(trainingCount));
    makeFolders(root / "train", names);
    for (int i = 0; i < 50; ++i)
        fs::create_directories(root / "test" / ("Test " + std::to_string(i)));
    // The other 49 test folders stay empty, so only item 0 can be read, while size still counts
    // 50.
    writeEntry(root / "test" / "Test 0", 64);
    return root;
}

}

TEST(MUSDB18Tracks, SplitsTheTrainingFolderAndCountsFoldersOnly)
{
    const auto root = makeTrackForm();
    // A plain file would be a 101st entry if files were counted, and the two subset sizes below
    // must still add up to 100.
    std::ofstream(root / "train" / "README") << "not a track";
    MUSDB18TrackDataset validation(root.string(), "val");
    EXPECT_EQ(validation.size(), 14);
    for (const auto& track : validation.track_list)
        EXPECT_NE(std::find(MUSDB18TrackDataset::validation_tracks.begin(),
                            MUSDB18TrackDataset::validation_tracks.end(), track),
                  MUSDB18TrackDataset::validation_tracks.end());
    EXPECT_TRUE(std::is_sorted(validation.track_list.begin(), validation.track_list.end()));
    EXPECT_EQ(MUSDB18TrackDataset(root.string(), "train").size(), 86);

    MUSDB18TrackDataset test(root.string(), "test", std::vector<std::string> { "drums", "mixture" });
    ItemRandom random(0, 0, 0);
    const auto item = test.get_item(0, random);
    EXPECT_EQ(item.track_id, "test/Test 0");
    // Drums is at position 2 and the entry has no offset, so its first sample is 2/8.
    EXPECT_NEAR(stemAt(item, "drums"), 2.0 / 8, 1e-6);

    EXPECT_THROW(MUSDB18TrackDataset(root.string(), "dev"), std::invalid_argument);
    const auto short99 = makeTrackForm(99);
    // Both subsets must refuse a training folder of 99 tracks and report the number found.
    for (const auto* subset : { "train", "val" })
        try
        {
            MUSDB18TrackDataset dataset(short99.string(), subset);
            FAIL();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
        }
}

TEST(MUSDB18Excerpts, TargetEntriesCycleAndRandomMixScalesWindowsOfItsOwnCopy)
{
    const auto root = freshFolder("musdb-excerpts");
    const auto folder = root / "drums" / "train";
    writeEntry(folder / "a", 100, 0.0);
    // The 1/64 offset tells entry b from entry a in any stem.
    writeEntry(folder / "b", 100, 1.0 / 64);
    MUSDB18ExcerptOptions options;
    options.dataset_length = 6;
    MUSDB18TargetExcerptDataset target(root.string(), "train", "drums", options);
    EXPECT_EQ(target.size(), 6);
    ItemRandom random(1, 0, 0);
    // Two entries repeat over a length of 6, so index 3 lands on 3 mod 2 = 1, entry b. Index -1
    // counts from the end and lands on b as well.
    EXPECT_EQ(target.get_item(3, random).track_id, "train/b");
    EXPECT_EQ(target.get_item(-1, random).track_id, "train/b");

    // Keep every stem's own entry and gain: the stored stems, mixture their sum.
    auto keep =
        MUSDB18ExcerptOptions::read(YAML::Load("{dataset_length: 4, mix_probability: 0, keep_gain_probability: 1,"
                                               " excerpt_duration: 0.001, normalize_peaks: false}"),
                                    true);
    MUSDB18RandomMixExcerptDataset unchanged(root.string(), "train", "drums", keep);
    const auto item = unchanged.get_item(1, random);
    EXPECT_EQ(item.track_id, "train/b");
    // Bass level 1/8, entry b's offset 1/64, and seven steps of 1/1024 along the ramp.
    EXPECT_NEAR(stemAt(item, "bass", 7), 1.0 / 8 + 1.0 / 64 + 7.0 / 1024, 1e-6);
    EXPECT_EQ(item.stem_audio.back().first, "mixture");

    // A drawn gain inside a 10-sample window; the next read is unscaled again.
    auto gain = keep;
    // A keep probability of 0 forces a drawn gain, and the equal range ends fix it at 20 dB, a
    // factor of 10.
    gain.keep_gain_probability = 0;
    gain.gain_range = { 20.0, 20.0 };
    MUSDB18RandomMixExcerptDataset scaled(root.string(), "train", "drums", gain);
    const auto first = scaled.get_item(0, random);
    const auto& drums = namedTensor(first.stem_audio, "drums", "item");
    const auto plain = namedTensor(unchanged.get_item(0, random).stem_audio, "drums", "plain");
    // Drums starts at 2/8 and rises, so the division never meets a zero. The quotient is the gain
    // per sample of the first channel.
    const auto ratio = (drums / plain)[0];
    // 0.001 s at 44100 Hz is 44.1, cut to 44 scaled samples; the other 56 of the 100 must keep a
    // ratio of 1.
    EXPECT_EQ((ratio - 10).abs().lt(1e-4).sum().item<int64_t>(), 44);
    EXPECT_EQ((ratio - 1).abs().lt(1e-6).sum().item<int64_t>(), 100 - 44);
    // The stored mixture starts at 4/8 while the stored stems already add up to 6/8, so this holds
    // only if the mixture is summed anew from the scaled stems.
    EXPECT_TRUE(torch::allclose(namedTensor(first.stem_audio, "mixture", "item"),
                                namedTensor(first.stem_audio, "vocals", "i")
                                    + namedTensor(first.stem_audio, "bass", "i") + drums
                                    + namedTensor(first.stem_audio, "other", "i")));

    // Peaks above 1 bring the whole item down to a peak of exactly 1.
    auto loud = gain;
    loud.normalize_peaks = true;
    // One second is far longer than the 100-sample entry. Drums alone would start at 2.5 after the
    // gain, so the peak scaling has to act.
    loud.excerpt_duration = 1.0;
    MUSDB18RandomMixExcerptDataset normalized(root.string(), "train", "drums", loud);
    const auto quiet = normalized.get_item(0, random);
    double peak = 0;
    // The peak is taken over all stems including the mixture, since one common factor must bring
    // the loudest of them to 1.
    for (const auto& [stem, samples] : quiet.stem_audio)
        peak = std::max(peak, samples.abs().max().item<double>());
    EXPECT_DOUBLE_EQ(peak, 1.0);

    // Default options are refused by the random-mix form, so its callers have to supply a
    // configuration.
    EXPECT_THROW(MUSDB18RandomMixExcerptDataset(root.string(), "train", "drums", MUSDB18ExcerptOptions {}),
                 std::invalid_argument);
    EXPECT_THROW(MUSDB18ExcerptOptions::read(YAML::Load("{target_stem: bass}"), false), std::invalid_argument);
    EXPECT_THROW(MUSDB18ExcerptOptions::read(YAML::Load("{gain_range: [1]}"), true), std::invalid_argument);
}

TEST(MUSDB18DataModule, ExcerptAndTrackFormsUnderOneRoot)
{
    const auto root = freshFolder("musdb-module");
    writeEntry(root / "excerpts" / "bass" / "train" / "e1", 32);
    writeEntry(root / "excerpts" / "bass" / "val" / "e2", 32);
    // Moves the whole tree instead of copying it, which needs both folders on one filesystem and
    // no filled "tracks" folder yet.
    fs::rename(makeTrackForm(), root / "tracks");
    const auto module =
        MUSDB18DataModule(root.string(), "bass", 2, 0, YAML::Load("{dataset_length: 4}"), {}, {}, {}, true);
    // The cast gives null for any other dataset type, so the assertion must come before the fields
    // are read.
    const auto* train = dynamic_cast<const MUSDB18RandomMixExcerptDataset*>(module->train_dataset.get());
    ASSERT_NE(train, nullptr);
    EXPECT_EQ(train->target_stem, "bass");
    // Only dataset_length was passed, so this is the module's default.
    EXPECT_DOUBLE_EQ(train->mix_probability, 0.75);
    EXPECT_EQ(module->val_dataset->size(), 1);
    EXPECT_EQ(module->predict_dataloader()->dataset().size(), 50);
    auto epoch = module->train_dataloader()->epoch(0);
    const auto batch = epoch.next();
    ASSERT_TRUE(batch);
    // There is a single training entry, so both items are e1 whatever order the epoch draws.
    EXPECT_EQ(batch->track_id, (std::vector<std::string> { "train/e1", "train/e1" }));
    // Two items, two channels, 32 samples.
    EXPECT_EQ(namedTensor(batch->stem_audio, "mixture", "batch").sizes(), torch::IntArrayRef({ 2, 2, 32 }));
}
