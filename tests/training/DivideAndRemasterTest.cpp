/*
 * Builds track folders on disk and checks the track, grid, random and augmented datasets over
 * them, then the data module that combines them. Stem content is a ramp whose start tells the stem
 * and whose slope tells the sample position, so one value read back shows which file was cut and
 * where. A subset needs its full number of track folders, but only the first few get audio, since
 * the rest are merely counted. Options come from YAML text, and equal seeds let items drawn by
 * different objects be compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "TrainingFixtures.h"
#include "training/data/DataModule.h"
#include "training/data/DivideAndRemasterDatasets.h"

using namespace pexora;
using namespace training_fixtures;
namespace fs = std::filesystem;

namespace
{
// A track folder with the four stored stems as audio files at 8 kHz or as
// arrays; stem k starts its ramp at k / 8.
void writeTrack(const fs::path& folder, int64_t samples, bool arrays)
{
    const std::vector<std::string> files { "speech", "music", "sfx", "mix" };
    for (size_t k = 0; k < files.size(); ++k)
    {
        const auto ramp = static_cast<double>(k) / 8;
        if (arrays)
            writeNpyStem(folder / (files[k] + ".npy"), samples, ramp);
        else
            writeWav(folder / (files[k] + ".wav"), samples, 8000, ramp);
    }
}

// A counted subset folder: `count` track folders named 0000, 0001, ..., the
// first `real` of them holding stems `samples` long.
fs::path makeSubset(const std::string& folder, int count, int real, int64_t samples, bool arrays = true)
{
    const auto root = freshFolder("dnr");
    // Room for four digits and the terminator; the largest count asked for here is 487.
    char name[8];
    for (int i = 0; i < count; ++i)
    {
        std::snprintf(name, sizeof name, "%04d", i);
        fs::create_directories(root / folder / name);
        // Later folders stay empty: they count towards the subset's size, but a test must not read
        // an item from them.
        if (i < real)
            writeTrack(root / folder / name, samples, arrays);
    }
    return root;
}

DivideAndRemasterExcerptOptions excerptOptions(const fs::path& root, const std::string& subset,
                                               const std::string& kwargs)
{
    return DivideAndRemasterExcerptOptions::readRandom(root.string(), subset, yaml(kwargs));
}

ItemRandom seeded(uint64_t index)
{
    return ItemRandom(7, 0, index);
}

}

TEST(DivideAndRemasterTracks, CountedSubsetsHoldExactlyTheirTrackFolders)
{
    struct Case
    {
        std::string subset, folder;
        int count;
        bool fits;
    };
    // The last case is one folder short of the 3406 that "train" needs, so building the dataset
    // has to fail.
    for (const auto& c : std::vector<Case> { { "train", "tr", 3406, true },
                                             { "val", "cv", 487, true },
                                             { "test", "tt", 973, true },
                                             { "train", "tr", 3405, false } })
    {
        const auto root = freshFolder("dnr-count");
        for (int i = 0; i < c.count; ++i)
            fs::create_directories(root / c.folder / std::to_string(i));
        // Neither a plain file nor a hidden folder is a track.
        std::ofstream(root / c.folder / "notes.txt") << "x";
        fs::create_directories(root / c.folder / ".cache");
        try
        {
            DivideAndRemasterTrackDataset dataset(DivideAndRemasterTrackOptions::read(root.string(), c.subset, {}));
            EXPECT_TRUE(c.fits);
            EXPECT_EQ(dataset.size(), c.count);
        }
        catch (const std::runtime_error& e)
        {
            // Reaching this point fails a case with the right count. For the short one the message
            // must state the number found, 3405.
            EXPECT_FALSE(c.fits);
            EXPECT_NE(std::string(e.what()).find(std::to_string(c.count)), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(DivideAndRemasterTrackDataset(DivideAndRemasterTrackOptions::read("/nowhere", "dev", {})),
                 std::invalid_argument);
}

TEST(DivideAndRemasterTracks, ItemsCarryTheirStemsTheCompositeAndTheTrackId)
{
    const auto root = makeSubset("cv", 487, 2, 50, false);
    DivideAndRemasterTrackDataset dataset(
        DivideAndRemasterTrackOptions::read(root.string(), "val", yaml("{sample_rate: 8000}")));
    ASSERT_EQ(dataset.size(), 487);
    auto random = seeded(0);
    // Only folders 0000 and 0001 hold stems. Directory iteration has no fixed order, so index 1
    // meets folder 0001 reliably only if the dataset sorts its tracks.
    const auto item = dataset.get_item(1, random);
    EXPECT_EQ(item.track_id, "val/0001");
    std::vector<std::string> stems;
    for (const auto& [stem, samples] : item.stem_audio)
        stems.push_back(stem);
    EXPECT_EQ(stems, DivideAndRemasterDatasetBase::default_stem_names);
    // The composite is music plus effects (file sfx), read from no file of its own.
    EXPECT_NEAR(stemAt(item, "mne", 3), stemAt(item, "music", 3) + stemAt(item, "effects", 3), 1e-6);
    // The file sfx is the third written, k = 2, so its ramp starts at 2 / 8.
    EXPECT_NEAR(stemAt(item, "effects", 0), 2.0 / 8, 1e-6);
    // The stored mix is the fourth file and starts at 3 / 8, as does the sum 0 + 1 / 8 + 2 / 8 of
    // the other three.
    EXPECT_NEAR(stemAt(item, "mixture", 0), 3.0 / 8, 1e-6);

    // A file at another rate is refused, naming it and both rates.
    writeWav(root / "cv" / "0000" / "music.wav", 50, 16000, 0.0);
    try
    {
        // The file was replaced after the dataset was built, so its rate has to be checked when
        // the item is read.
        dataset.get_item(0, random);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        const std::string message = e.what();
        for (const auto* part : { "0000/music.wav", "16000", "8000" })
            EXPECT_NE(message.find(part), std::string::npos) << message;
    }
    // Valid indices run from 0 to 486; 487 is the first one past the end.
    EXPECT_THROW(dataset.get_item(487, random), std::out_of_range);
}

TEST(DivideAndRemasterGrid, EveryExcerptThatFitsTrackMajorWithinAPosition)
{
    // Tracks of 10 s, excerpts of 4 s every 2 s: starts 0, 2, 4 and 6 s.
    const auto root = makeSubset("cv", 487, 6, 1000);
    // At 100 samples per second an excerpt is 400 samples and a hop 200, so a track of 1000 gives
    // (1000 - 400) / 200 + 1 = 4 excerpts.
    DivideAndRemasterGridExcerptDataset grid(
        DivideAndRemasterExcerptOptions::readGrid(
            root.string(), "val",
            yaml("{excerpt_duration: 4, hop_duration: 2, sample_rate: 100, use_array_files: true}")),
        10.0);
    EXPECT_EQ(grid.excerpts_per_track, 4);
    ASSERT_EQ(grid.size(), 487 * 4);
    auto random = seeded(0);
    // The index walks through the 487 tracks at one position before it moves to the next position.
    // So 487 is track 0 at its second start, and 487 * 3 + 5 is track 5 at its fourth, start 600.
    // Track 5 is the last of the six that hold stems, which is why six are written.
    for (const int64_t index : { 0, 1, 487, 487 * 3 + 5 })
    {
        const auto item = grid.get_item(index, random);
        char name[8];
        std::snprintf(name, sizeof name, "%04d", static_cast<int>(index % 487));
        EXPECT_EQ(item.track_id, std::string("val/") + name);
        const auto start = (index / 487) * 200;
        EXPECT_EQ(namedTensor(item.stem_audio, "speech", "item").size(1), 400);
        // Speech starts its ramp at 0 and climbs 1 / 1024 per sample, so the first value of an
        // excerpt gives its start: 600 / 1024 for the last index.
        EXPECT_NEAR(stemAt(item, "speech"), start / 1024.0, 1e-6) << index;
    }
    // With a hop of 0 the start would never advance and the count of excerpts would divide by
    // zero, so it is refused.
    EXPECT_THROW(DivideAndRemasterGridExcerptDataset(DivideAndRemasterExcerptOptions::readGrid(
                     root.string(), "val",
                     yaml("{excerpt_duration: 4, hop_duration: 0, sample_rate: 100, use_array_files: true}"))),
                 std::invalid_argument);
}

TEST(DivideAndRemasterRandom, OneStartPerItemWithinTheTrackReproducibleFromItsSeed)
{
    const auto root = makeSubset("cv", 487, 2, 300);
    // The dataset's length is set by the options, not by the number of tracks, and may exceed it.
    DivideAndRemasterRandomExcerptDataset dataset(excerptOptions(
        root, "val", "{dataset_length: 1000, excerpt_duration: 2.5, sample_rate: 100, use_array_files: true}"));
    EXPECT_EQ(dataset.size(), 1000);
    std::set<double> starts;
    for (uint64_t draw = 0; draw < 40; ++draw)
    {
        // The item index stays fixed while the first seed value changes, so differing starts can
        // come only from the seed.
        auto random = ItemRandom(draw, 0, 1);
        // Indices wrap around the 487 tracks: item 488 is track 1 again.
        const auto item = dataset.get_item(487 + 1, random);
        EXPECT_EQ(item.track_id, "val/0001");
        for (const auto& [stem, samples] : item.stem_audio)
            EXPECT_EQ(samples.size(1), 250) << stem;
        // Every stem cut at the same place: its ramp offset stays k / 8.
        EXPECT_NEAR(stemAt(item, "music") - stemAt(item, "speech"), 1.0 / 8, 1e-6);
        // Each draw leaves its start as a ramp value in the set; duplicates merge, so the set's
        // size counts distinct positions.
        starts.insert(stemAt(item, "speech"));
    }
    // Starts cover the track's own 51 positions, not the corpus's 60 s.
    EXPECT_GT(starts.size(), 10u);
    // Multiplying by 1024 turns the ramp value back into a sample index. The last start that fits
    // is 300 - 250 = 50, and the small margin absorbs float rounding.
    for (const auto start : starts)
        EXPECT_LE(start * 1024, 50.0 + 1e-3);

    // Two generators, because drawing an item advances the one it is given; sharing one would give
    // the second call a different state.
    auto a = seeded(9), b = seeded(9);
    EXPECT_TRUE(torch::equal(namedTensor(dataset.get_item(0, a).stem_audio, "speech", "a"),
                             namedTensor(dataset.get_item(0, b).stem_audio, "speech", "b")));

    // An excerpt of 400 samples cannot fit a track of 300. Construction still succeeds, as the
    // length is met only when the track is read, so the error comes from get_item and names the
    // folder.
    DivideAndRemasterRandomExcerptDataset tooLong(excerptOptions(
        root, "val", "{dataset_length: 2, excerpt_duration: 4, sample_rate: 100, use_array_files: true}"));
    try
    {
        tooLong.get_item(0, a);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("0000"), std::string::npos) << e.what();
    }
    // Random excerpts need dataset_length, since no number of excerpts follows from the tracks.
    EXPECT_THROW(excerptOptions(root, "val", "{excerpt_duration: 4}"), std::invalid_argument);
    // The subset is already an argument of its own, so naming it again among the options is
    // refused, even with the same value.
    EXPECT_THROW(excerptOptions(root, "val", "{dataset_length: 2, excerpt_duration: 4, subset: val}"),
                 std::invalid_argument);
}

TEST(DivideAndRemasterAugmented, ReverbOnTheEffectStemAndTheMixtureSummedAgain)
{
    const auto root = makeSubset("cv", 487, 1, 300);
    DivideAndRemasterAugmentedExcerptDataset dataset(excerptOptions(
        root, "val",
        "{dataset_length: 4, excerpt_duration: 2, sample_rate: 100, use_array_files: true, stem_names: [speech, "
        "music]}"));
    DivideAndRemasterRandomExcerptDataset plain(excerptOptions(
        root, "val",
        "{dataset_length: 4, excerpt_duration: 2, sample_rate: 100, use_array_files: true, stem_names: [speech, "
        "music]}"));
    // Both datasets get the same seed so that they cut the same excerpt. The augmented one must
    // therefore draw its start before any draw of its own, or the music would no longer match.
    auto random = seeded(3), same = seeded(3);
    const auto item = dataset.get_item(0, random);
    const auto dry = plain.get_item(0, same);
    const auto& speech = namedTensor(item.stem_audio, "speech", "item");
    EXPECT_EQ(speech.size(1), 200);
    EXPECT_FALSE(torch::allclose(speech, namedTensor(dry.stem_audio, "speech", "dry")));
    // Exact equality: music must pass through with no processing, while speech has to differ from
    // the dry excerpt.
    EXPECT_TRUE(
        torch::equal(namedTensor(item.stem_audio, "music", "item"), namedTensor(dry.stem_audio, "music", "dry")));
    // The sum uses the processed speech. A mixture taken from the stored mix file would hold the
    // dry speech and also the effects, which are not among the requested stems.
    EXPECT_TRUE(torch::allclose(namedTensor(item.stem_audio, "mixture", "item"),
                                speech + namedTensor(item.stem_audio, "music", "item")));
}

TEST(DivideAndRemasterDataModule, SplitsAndTheRequiredOptions)
{
    // Empty track folders are enough here: building the datasets counts them, and no item is read.
    const auto root = freshFolder("dnr-module");
    for (const auto& [folder, count] :
         std::vector<std::pair<std::string, int>> { { "tr", 3406 }, { "cv", 487 }, { "tt", 973 } })
        for (int i = 0; i < count; ++i)
            fs::create_directories(root / folder / std::to_string(i));
    const auto module =
        DivideAndRemasterDataModule(root.string(), 4, 0, yaml("{dataset_length: 8, excerpt_duration: 1}"),
                                    yaml("{excerpt_duration: 1, hop_duration: 1}"), {}, yaml("{seed: 5}"), true);
    EXPECT_NE(dynamic_cast<const DivideAndRemasterAugmentedExcerptDataset*>(module->train_dataset.get()), nullptr);
    EXPECT_NE(dynamic_cast<const DivideAndRemasterGridExcerptDataset*>(module->val_dataset.get()), nullptr);
    // Prediction runs over the very same test dataset object, hence the comparison of addresses.
    EXPECT_EQ(&module->predict_dataloader()->dataset(), module->test_dataset.get());
    // Eight items in batches of four make two batches.
    EXPECT_EQ(module->train_dataloader()->batch_count(), 2);
    EXPECT_TRUE(module->train_dataloader()->settings.shuffle);
    EXPECT_FALSE(module->val_dataloader()->settings.shuffle);
    try
    {
        // The training options are empty, and the error has to name the option that is missing.
        DivideAndRemasterDataModule(root.string(), 4, std::nullopt, {}, {}, {}, {});
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("dataset_length"), std::string::npos) << e.what();
    }
    // The batch size is an argument already, so giving it again among the loader options is
    // refused.
    EXPECT_THROW(DivideAndRemasterDataModule(root.string(), 4, 0, yaml("{dataset_length: 8, excerpt_duration: 1}"),
                                             yaml("{excerpt_duration: 1, hop_duration: 1}"), {},
                                             yaml("{batch_size: 2}")),
                 std::invalid_argument);
}
