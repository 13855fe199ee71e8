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
        ASSERT_TRUE(stem.has_value()) << c.name;
        EXPECT_EQ(*stem, c.stem) << c.name;
    }
}

TEST(StemMapping, LoopsPlaceholdersAndUnknownNamesGetNoStem)
{
    for (const char* name : { "Sample: beats_01-39.flac", "17", "", "redo super opaco" })
        EXPECT_FALSE(stemForInstrument(name).has_value()) << name;
}
