/*
 * Tables of instrument and file names, each with the stem stemForInstrument must return or with
 * none at all. Many names hold words that point to different stems, and the expected value records
 * which word wins. A change to the mapping made for one name can therefore move others, and these
 * rows show it.
 */
#include "corpus/StemMapping.h"
#include "corpus/StemNames.h"

#include <gtest/gtest.h>

using namespace drumcorpus;

TEST(StemMapping, NamesFromRealKitsMapOntoTheSevenStems)
{
    struct Case
    {
        const char* name;
        int stem;
    };
    // Where ride and crash meet, the word that comes first wins here: "ride-crash20inch" is a ride
    // and "Crash/Ride Bow" a crash. A note in front, as in "c3 - bass drum 1", does not get in the
    // way.
    const Case cases[] = {
        { "Kick (Tama Superstar 22\")", kick },
        { "c3 - bass drum 1", kick },
        { "BassDrum", kick },
        { "Pearl Snare Rimshot", snare },
        { "Pearl Side Stick", snare },
        { "Rim Click (Pearl)", snare },
        { "Closed HH", hh },
        { "Sabian Hat Choke", hh },
        { "a#3 - hi-hat open", hh },
        { "Floor Tom", toms },
        { "Tom Low (Tama Superstar 16\")", toms },
        { "tomhi2", toms },
        { "Ride Bell", ride },
        { "ride-crash20inch", ride },
        { "f4 - ride bell", ride },
        { "Crash/Ride Bow (Paiste Rude Crash/Ride 18\")", crash },
        { "China (Paiste Alpha 18\")", crash },
        { "Zildjian Splash Choke", crash },
        { "d#4 - cymbal 1", crash },
        { "Hand Clap", other },
        { "g#4 - cowbell", other },
        { "Tambourine Pedal", other },
        { "Djembe1 Slap", other },
    };
    for (const auto& c : cases)
    {
        const auto stem = stemForInstrument(c.name);
        // The optional is dereferenced next, so an empty one has to stop the test here.
        ASSERT_TRUE(stem.has_value()) << c.name;
        EXPECT_EQ(*stem, c.stem) << c.name;
    }
}

TEST(StemMapping, LoopsPlaceholdersAndUnknownNamesGetNoStem)
{
    // No stem is not the same as the stem other: other is for a recognised sound such as a
    // cowbell, while these names lead to no result.
    for (const char* name : { "Sample: beats_01-39.flac", "17", "", "redo super opaco" })
        EXPECT_FALSE(stemForInstrument(name).has_value()) << name;
}

TEST(StemMapping, OneShotFileNamesLandWhereADrummerExpects)
{
    struct Case
    {
        const char* name;
        int stem;
    };
    // "cymbal" alone means crash, but closed, open or pedal beside it makes a hi-hat, and a ride
    // or hihat in the name wins over it. Words may also run together, as in "tommiddr" and
    // "snardrum".
    const Case cases[] = {
        { "bassdrum_acoustic01", kick },
        { "kick_hardcore01", kick },
        { "bd_808", kick },
        { "drum_bass", kick },
        { "drum_heavy_kick", kick },
        { "elec_hollow_kick", kick },
        { "nasty_bass01", kick },
        { "snare_rim01", snare },
        { "sidestick01", snare },
        { "sn_dolf", snare },
        { "elec_mid_snare", snare },
        { "snardrum", snare },
        { "drum_roll", snare },
        { "hihat_foot_pedal01", hh },
        { "hihat_opened02", hh },
        { "drum_cymbal_closed", hh },
        { "drum_cymbal_open", hh },
        { "drum_cymbal_pedal", hh },
        { "hihatcym", hh },
        { "tom_hi01", toms },
        { "drum_tom_lo", toms },
        { "elec_fuzz_tom", toms },
        { "tommiddr", toms },
        { "ride01", ride },
        { "ridecymb", ride },
        { "crash02", crash },
        { "drum_cymbal", crash },
        { "drum_splash", crash },
        { "elec_cymbal", crash },
        { "crashcym", crash },
        { "clap03", other },
        { "clav01", other },
        { "wood01", other },
        { "elec_wood", other },
        { "shaker02", other },
        { "zap01", other },
        { "tabla_na_s", other },
        { "perc_snap2", other },
        { "elec_triangle", other },
        { "drum_cowbell", other },
        { "tambourn", other },
        // freepats' drum set: the generic "Cymbal" leads the names of its rides.
        { "051_Cymbal_Ride_1", ride },
        { "053_Cymbal_Ride_Bell", ride },
        { "052_Cymbal_Chinese", crash },
        { "049_Cymbal_Crash_1", crash },
        { "054_Tombourine", other },
    };
    for (const auto& c : cases)
    {
        const auto stem = stemForInstrument(c.name);
        ASSERT_TRUE(stem.has_value()) << c.name;
        EXPECT_EQ(*stem, c.stem) << c.name;
    }
    // Near misses of the names above: "ahh" ends in hh without being a hi-hat, and "bass_hit_c"
    // gets nothing although "nasty_bass01" is a kick.
    for (const char* name : { "ahh", "elec_beep", "perc_bell", "mand1", "sinewave", "bass_hit_c", "impuls10",
                              "033_Metronome_Click", "034_Metronome_Bell" })
        EXPECT_FALSE(stemForInstrument(name).has_value()) << name;
}
