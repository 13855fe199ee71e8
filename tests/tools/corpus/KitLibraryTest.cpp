#include "common/FixtureKits.h"
#include "common/TestSandbox.h"
#include "corpus/KitLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace drumcorpus;

namespace
{
// A decaying 50 Hz sine: a boom, whatever the kit calls it.
StereoAudio boom()
{
    StereoAudio audio;
    audio.resize(corpusSampleRate / 2);
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        const double t = (double) i / corpusSampleRate;
        audio.left[i] = audio.right[i] = (float) (0.5 * std::sin(2.0 * M_PI * 50.0 * t) * std::exp(-6.0 * t));
    }
    return audio;
}
}

TEST(KitLibrary, CymbalStemInstrumentsThatAreNoCymbalsAreLeftOut)
{
    const auto folder = writeFixtureKit(testing_sandbox::makeTempFolder("kits"), "Mislabelled",
                                        { "Kick", "Ride", "Crash", "Closed Hat", "Open Hat" }, 5);
    // The fixture's samples are noise; the kick and the ride become booms.
    writeStereo(folder / "s0.wav", boom(), AudioFileFormat::wavFloat);
    writeStereo(folder / "s1.wav", boom(), AudioFileFormat::wavFloat);
    writeStereo(folder / "s4.wav", boom(), AudioFileFormat::wavFloat);

    const auto kit = loadKit(loadDrumKit(folder));

    ASSERT_EQ(kit.stems[kick].size(), 1u); // a boom is what a kick is
    EXPECT_TRUE(kit.stems[ride].empty());
    ASSERT_EQ(kit.stems[crash].size(), 1u);
    ASSERT_EQ(kit.stems[hh].size(), 1u);
    EXPECT_EQ(kit.stems[hh][0].name, "Closed Hat");
}
