/*
 * Checks how a soundfont's drum programs become kits, which stem a percussion key belongs to, and
 * how kits are divided between training and validation. The soundfont is written by
 * writeFixtureSoundFont, and its file name matters: the same content loaded under another name can
 * be read with another key map. percussionKeysOf picks that map, and the order of its keys counts
 * as well as their stems. The planning test needs no soundfont and works on kits from namedKit,
 * which differ in name alone.
 */
#include "FixtureSoundFont.h"

#include "common/TestSandbox.h"
#include "corpus/CorpusPlan.h"
#include "corpus/SoundFontKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

using namespace drumcorpus;

namespace
{
// The largest absolute sample of both channels, or 0 for audio without frames.
float peakOf(const StereoAudio& audio)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < audio.frames(); ++i)
        peak = std::max({ peak, std::abs(audio.left[i]), std::abs(audio.right[i]) });
    return peak;
}

// One kick, one snare and one hi-hat, each with a single layer of 100 frames, so that the name is
// all that tells two kits apart.
LoadedKit namedKit(const std::string& name)
{
    LoadedKit kit;
    kit.name = name;
    for (int stem : { kick, snare, hh })
    {
        LoadedInstrument instrument;
        instrument.kitName = name;
        instrument.stem = stem;
        instrument.layers.resize(1);
        instrument.layers[0].audio.resize(100);
        kit.stems[(std::size_t) stem].push_back(instrument);
    }
    return kit;
}
}

TEST(SoundFontKit, GeneralMidiKeysCoverEveryStemOnce)
{
    std::set<int> notes;
    std::array<int, stemCount> perStem {};
    for (const auto& key : generalMidiPercussion())
    {
        // insert reports false for a note already in the set, which is how a key listed twice is
        // caught.
        EXPECT_TRUE(notes.insert(key.note).second) << key.note;
        ++perStem[(std::size_t) key.stem];
    }
    for (int stem = 0; stem < stemCount; ++stem)
        EXPECT_GT(perStem[(std::size_t) stem], 0) << stemNames()[(std::size_t) stem];
    // A few keys users know by heart.
    const std::vector<std::pair<int, int>> known { { 36, kick },  { 38, snare }, { 42, hh },   { 46, hh },
                                                   { 45, toms },  { 51, ride },  { 53, ride }, { 49, crash },
                                                   { 55, crash }, { 56, other }, { 63, other } };
    for (const auto& [note, stem] : known)
    {
        const auto& keys = generalMidiPercussion();
        // The init capture copies note because a structured binding could not be captured directly
        // before C++20.
        const auto found =
            std::find_if(keys.begin(), keys.end(), [note = note](const auto& k) { return k.note == note; });
        // Has to stop the test for a missing note, since found is dereferenced next.
        ASSERT_NE(found, keys.end()) << note;
        EXPECT_EQ(found->stem, stem) << note;
    }
}

TEST(SoundFontKit, DrumProgramsBecomeKitsOfTheirSoundingKeysAtThreeVelocities)
{
    const auto file = writeFixtureSoundFont(testing_sandbox::makeTempFolder("sf2"));
    const auto kits = loadSoundFontKits(file);
    // "Copy" sounds exactly like "Standard"; "Piano" is no drum program.
    ASSERT_EQ(kits.size(), 1u);
    const auto& kit = kits[0];
    EXPECT_EQ(kit.name, "Fixture/Standard");
    for (int stem = 0; stem < stemCount; ++stem)
        EXPECT_EQ(kit.stems[(std::size_t) stem].size(),
                  stem == kick || stem == snare || stem == hh || stem == toms ? 1u : 0u)
            << stem;
    // Guards the accesses to the first instrument of each stem below; the size checks above let
    // the test run on after a failure.
    ASSERT_TRUE(kit.has(kick) && kit.has(snare) && kit.has(hh) && kit.has(toms));
    EXPECT_EQ(kit.stems[kick][0].name, "Bass Drum 1");
    EXPECT_EQ(kit.stems[toms][0].name, "Hi-Mid Tom");
    EXPECT_EQ(kit.stems[snare][0].name, "Acoustic Snare");
    // The closed hi-hat key's low sine is no hi-hat.
    EXPECT_EQ(kit.stems[hh][0].name, "Open Hi-Hat");
    EXPECT_EQ(kit.stems[snare][0].kitName, "Fixture/Standard");

    const auto& layers = kit.stems[kick][0].layers;
    ASSERT_EQ(layers.size(), 3u);
    // The three layers split the velocity range into equal bands. Each gain is the inverse of its
    // band's middle: 1/6 gives 6, 1/2 gives 2 and 5/6 gives 1.2.
    for (std::size_t v = 0; v < layers.size(); ++v)
    {
        EXPECT_FLOAT_EQ(layers[v].minVelocity, (float) v / 3.0f);
        EXPECT_FLOAT_EQ(layers[v].maxVelocity, (float) (v + 1) / 3.0f);
        // The 0.3 s sample, its silent end trimmed.
        EXPECT_GT(layers[v].audio.frames(), 4410u);
        // 0.3 s is 13230 frames at 44.1 kHz, and 441 frames leave 10 ms of room.
        EXPECT_LE(layers[v].audio.frames(), 13230u + 441u);
        if (v > 0)
        {
            // The layers keep the level they were rendered at, so each must be louder than the one
            // before.
            EXPECT_GT(peakOf(layers[v].audio), peakOf(layers[v - 1].audio));
        }
        // Played at the band's middle velocity, a hit sounds as rendered.
        EXPECT_NEAR(layers[v].gain * (v + 0.5f) / 3.0f, 1.0f, 1e-5f);
    }
    EXPECT_THROW(loadSoundFontKits(file.parent_path() / "missing.sf2"), std::runtime_error);
}

TEST(SoundFontKit, KitsThatPlayOtherSoundsOnGeneralMidiKeysAreRenderedFromTheirOwnMap)
{
    // -1 stands for a note that is not in the list, so it can never equal an expected stem.
    const auto stemOf = [](const std::vector<PercussionKey>& keys, int note) {
        const auto found = std::find_if(keys.begin(), keys.end(), [note](const auto& k) { return k.note == note; });
        return found == keys.end() ? -1 : found->stem;
    };
    // The position of a note in the list. A missing note gives the length of the list and would
    // count as later than every key; the stem checks on 46, 50 and 52 cover their presence.
    const auto indexOf = [](const std::vector<PercussionKey>& keys, int note) {
        return std::find_if(keys.begin(), keys.end(), [note](const auto& k) { return k.note == note; }) - keys.begin();
    };
    // Note, its stem in GM, its stem in avldrums' map.
    const std::vector<std::tuple<int, int, int>> cases { { 48, toms, hh },     { 50, toms, crash }, { 52, crash, ride },
                                                         { 58, other, crash }, { 60, other, ride }, { 46, hh, hh },
                                                         { 45, toms, toms },   { 61, other, other } };
    for (const auto& stemName : { "Black_Pearl_4_LV2", "Red_Zeppelin_4_LV2" })
    {
        const auto keys = percussionKeysOf(stemName, 0, 0);
        // The kit's own map moves keys to other stems but neither adds nor loses any.
        EXPECT_EQ(keys.size(), generalMidiPercussion().size());
        for (const auto& [note, gmStem, ownStem] : cases)
        {
            // The GM stem is checked beside the kit's own, so that a row with two different stems
            // really shows a key that moved.
            EXPECT_EQ(stemOf(generalMidiPercussion(), note), gmStem) << note;
            EXPECT_EQ(stemOf(keys, note), ownStem) << stemName << " " << note;
        }
        // The composer plays the last hi-hat as the open one, the first ride most.
        EXPECT_LT(indexOf(keys, 48), indexOf(keys, 46));
        EXPECT_LT(indexOf(keys, 51), indexOf(keys, 52));
        EXPECT_LT(indexOf(keys, 49), indexOf(keys, 50));
    }
    // A soundfont name without a map of its own gets the GM stems: 48 is a tom again.
    EXPECT_EQ(stemOf(percussionKeysOf("TimGM6mb", 128, 0), 48), toms);
    // A GS brush set slaps the snare where GM claps.
    EXPECT_EQ(stemOf(percussionKeysOf("TimGM6mb", 128, 0), 39), other);
    // The last argument alone differs from the line before and moves key 39 from other to snare,
    // while 54 stays where it is.
    EXPECT_EQ(stemOf(percussionKeysOf("TimGM6mb", 128, 40), 39), snare);
    EXPECT_EQ(stemOf(percussionKeysOf("TimGM6mb", 128, 40), 54), other);

    // The same file under avldrums' name: the swish is a hi-hat, played before the open one.
    const auto folder = testing_sandbox::makeTempFolder("sf2-avl");
    const auto kits = loadSoundFontKits(writeFixtureSoundFont(folder, "Red_Zeppelin_4_LV2"));
    ASSERT_EQ(kits.size(), 1u);
    // Key 48, a tom in GM, is the hat swish in this map, so toms is left empty and hh holds two
    // instruments.
    EXPECT_FALSE(kits[0].has(toms));
    ASSERT_EQ(kits[0].stems[hh].size(), 2u);
    EXPECT_EQ(kits[0].stems[hh][0].name, "Hat Swish");
    EXPECT_EQ(kits[0].stems[hh][1].name, "Open Hi-Hat");
}

TEST(CorpusPlan, SoundFontNameHoldsOutAllItsProgramsAndValidationTakesSourcesInTurn)
{
    // A pattern matches the whole kit name or the whole part before the slash. The beginning of a
    // name is not enough: "TimGM6" fails, and so does "The Black Pearl" for a kit with a version
    // after it.
    for (const auto& [kitName, pattern, matches] :
         std::vector<std::tuple<std::string, std::string, bool>> { { "TimGM6mb/Standard", "TimGM6mb", true },
                                                                   { "TimGM6mb/Standard", "TimGM6mb/Standard", true },
                                                                   { "TimGM6mb/Standard", "TimGM6", false },
                                                                   { "TimGM6mb/Standard", "TimGM6mb/Room", false },
                                                                   { "The Black Pearl 1.0", "The Black Pearl", false },
                                                                   { "rumpf_kit_z01_h2", "rumpf_kit_z01_h2", true } })
        EXPECT_EQ(kitNameMatches(kitName, pattern), matches) << kitName << " / " << pattern;
    // The source is the part before the slash, or the whole name where there is no slash.
    EXPECT_EQ(kitSource("sf_GMbank/Brush"), "sf_GMbank");
    EXPECT_EQ(kitSource("rumpf_kit_z01_h2"), "rumpf_kit_z01_h2");

    const std::vector<LoadedKit> kits { namedKit("Pearl"),     namedKit("Train"),     namedKit("bank/Standard"),
                                        namedKit("bank/Room"), namedKit("bank/Jazz"), namedKit("other/Standard") };
    const auto plan = planCorpus(kits, { "Pearl", "bank" });
    // "bank" takes in its three programs, which with Pearl makes four. Train and other/Standard
    // remain for training; sharing the program name Standard with a held-out kit does not matter.
    ASSERT_EQ(plan.validationKits.size(), 4u);
    ASSERT_EQ(plan.trainingKits.size(), 2u);
    for (const auto* kit : plan.lenders)
        EXPECT_NE(kitSource(kit->name), "bank");
    // Half the validation grooves from the Hydrogen kit, half from the
    // soundfont, whose programs take turns.
    const std::vector<std::string> expected { "Pearl", "bank/Standard", "Pearl", "bank/Room",
                                              "Pearl", "bank/Jazz",     "Pearl", "bank/Standard" };
    // Even numbers give Pearl and odd ones go through the bank: 1, 3 and 5 take Standard, Room and
    // Jazz, and 7 starts again at Standard.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(validationKit(plan, (int) i)->name, expected[i]) << i;
}
