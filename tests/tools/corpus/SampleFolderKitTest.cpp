/*
 * Fills temporary folders with one-shot samples and checks how they turn into kits.
 * sampleFolderKits shows the plan made of the files: instruments, layers and velocity ranges.
 * loadSampleFolderKits shows what is left once the audio is read and sorted into stems, so a file
 * can appear in the first result and be absent from the second. In the first test the samples
 * differ in length, which lets a loaded layer be traced back to its file.
 */
#include "common/TestSandbox.h"
#include "corpus/SampleFolderKit.h"
#include "corpus/StemNames.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

using namespace drumcorpus;
namespace fs = std::filesystem;

namespace
{
// A short decaying tone at the corpus rate, so its length survives loading.
void writeWav(const fs::path& file, std::size_t frames)
{
    SF_INFO info {};
    info.samplerate = corpusSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    // An ASSERT returns from the function it stands in, which must therefore return void. The
    // calling test carries on after such a failure.
    ASSERT_NE(out, nullptr) << file;
    std::vector<float> samples(frames);
    // A square wave of 40 frames per cycle at half scale, fading in a straight line towards zero
    // at the last frame.
    for (std::size_t n = 0; n < frames; ++n)
        samples[n] = 0.5f * (n % 40 < 20 ? 1.0f : -1.0f) * (1.0f - (float) n / (float) frames);
    sf_writef_float(out, samples.data(), (sf_count_t) frames);
    // Closing completes the file, so it has to happen before a test reads the folder.
    sf_close(out);
}

// Gives the first instrument of that name, or null if there is none. The pointer leads into
// kit.instruments, so it holds only while the kit lives and its list is not changed.
const KitInstrument* findInstrument(const DrumKit& kit, const std::string& name)
{
    const auto found = std::find_if(kit.instruments.begin(), kit.instruments.end(),
                                    [&](const KitInstrument& i) { return i.name == name; });
    return found == kit.instruments.end() ? nullptr : &*found;
}

// Keeps the stored order, so comparing the result with a list checks the order as well as the
// names.
std::vector<std::string> instrumentNames(const LoadedKit& kit, int stem)
{
    std::vector<std::string> names;
    for (const auto& instrument : kit.stems[(std::size_t) stem])
        names.push_back(instrument.name);
    return names;
}
}

TEST(SampleFolderKit, OneShotFilesBecomeInstrumentsHardAndSoftBecomeLayers)
{
    // The kit comes out as "pkg/drums": the "samples" level in between is left out of its name.
    const auto folder = testing_sandbox::makeTempFolder("oneshots") / "pkg" / "samples" / "drums";
    fs::create_directories(folder);
    writeWav(folder / "snare_soft.wav", 1000);
    writeWav(folder / "snare_hard.wav", 2000);
    writeWav(folder / "kick01.wav", 3000);
    writeWav(folder / "kick02.wav", 3100);
    writeWav(folder / "hihat_closed01.wav", 1500);
    writeWav(folder / "beep.wav", 800);                  // maps to no stem
    std::ofstream(folder / "ride01.wav") << "not audio"; // unreadable
    std::ofstream(folder / "README.md") << "# samples";
    {
        // A headerless STK rawwave: 16-bit big-endian mono at 22050 Hz, bright
        // enough to pass as a cymbal.
        std::ofstream raw(folder / "crashcym.raw", std::ios::binary);
        // 0.1 s of a 2205 Hz sine, ten samples to a cycle. The stream closes with its block, so
        // the file is complete before the folder is read.
        for (int n = 0; n < 2205; ++n)
        {
            const auto value = (std::int16_t) std::lround(8000.0 * std::sin(2.0 * 3.14159265 * 2205.0 * n / 22050.0));
            // High byte first: 8000 is 0x1F40 and is written as 1F 40.
            raw.put((char) ((value >> 8) & 0xff)).put((char) (value & 0xff));
        }
    }

    const auto kits = sampleFolderKits(folder);
    ASSERT_EQ(kits.size(), 1u);
    const auto& kit = kits[0];
    EXPECT_EQ(kit.name, "pkg/drums");
    // The seven are snare, kick01, kick02, hihat_closed01, beep, ride01 and crashcym. beep and the
    // unreadable ride01 still count here and drop out on loading.
    EXPECT_EQ(kit.instruments.size(), 7u); // README left out, the pair is one instrument
    const auto* snareDrum = findInstrument(kit, "snare");
    ASSERT_NE(snareDrum, nullptr);
    // The soft file comes first and the pair splits the velocity range at 0.5. An instrument with
    // one file, like kick01 below, covers 0 to 1.
    ASSERT_EQ(snareDrum->layers.size(), 2u);
    EXPECT_EQ(snareDrum->layers[0].file.filename(), "snare_soft.wav");
    EXPECT_FLOAT_EQ(snareDrum->layers[0].minVelocity, 0.0f);
    EXPECT_FLOAT_EQ(snareDrum->layers[0].maxVelocity, 0.5f);
    EXPECT_EQ(snareDrum->layers[1].file.filename(), "snare_hard.wav");
    EXPECT_FLOAT_EQ(snareDrum->layers[1].minVelocity, 0.5f);
    EXPECT_FLOAT_EQ(snareDrum->layers[1].maxVelocity, 1.0f);
    // A number at the end makes a separate instrument, not another layer.
    const auto* kick01 = findInstrument(kit, "kick01");
    ASSERT_NE(kick01, nullptr);
    ASSERT_EQ(kick01->layers.size(), 1u);
    EXPECT_FLOAT_EQ(kick01->layers[0].minVelocity, 0.0f);
    EXPECT_FLOAT_EQ(kick01->layers[0].maxVelocity, 1.0f);

    const auto loaded = loadSampleFolderKits(folder);
    ASSERT_EQ(loaded.size(), 1u);
    const auto& drums = loaded[0];
    EXPECT_EQ(drums.name, "pkg/drums");
    EXPECT_TRUE(drums.isDrumKit());
    EXPECT_EQ(instrumentNames(drums, kick), (std::vector<std::string> { "kick01", "kick02" }));
    EXPECT_EQ(instrumentNames(drums, hh), (std::vector<std::string> { "hihat_closed01" }));
    EXPECT_TRUE(instrumentNames(drums, ride).empty());
    // beep is dropped, not filed under other.
    EXPECT_TRUE(instrumentNames(drums, other).empty());
    ASSERT_EQ(instrumentNames(drums, snare), (std::vector<std::string> { "snare" }));
    const auto& snareLayers = drums.stems[snare][0].layers;
    ASSERT_EQ(snareLayers.size(), 2u);
    EXPECT_EQ(snareLayers[0].audio.frames(), 1000u);
    EXPECT_EQ(snareLayers[1].audio.frames(), 2000u);
    EXPECT_FLOAT_EQ(snareLayers[0].maxVelocity, 0.5f);
    ASSERT_EQ(instrumentNames(drums, crash), (std::vector<std::string> { "crashcym" }));
    const auto& crashAudio = drums.stems[crash][0].layers[0].audio;
    EXPECT_NEAR((double) crashAudio.frames(), 4410.0, 4.0); // 0.1 s, resampled to the corpus rate
    // The peak should be 8000 / 32768, about 0.244. With its bytes swapped, 0x1F40 would read as
    // 0x401F = 16415, about 0.5, and miss the tolerance.
    const float crashPeak = *std::max_element(crashAudio.left.begin(), crashAudio.left.end());
    EXPECT_NEAR(crashPeak, 8000.0f / 32768.0f, 0.01f); // big-endian read as such
}

TEST(SampleFolderKit, MixedFolderSplitsByPrefixIntoNamedKitsAndLeavesTheRestOut)
{
    const auto folder = testing_sandbox::makeTempFolder("mixed") / "sonic-pi" / "samples";
    fs::create_directories(folder);
    // bd_ and elec_ names end up in the electronic kit, drum_ names in the drum kit, perc_ and
    // tabla_ names in the percussion kit. loop_ and ambi_ names lead to no kit of their own.
    for (const char* name : { "drum_bass_hard", "drum_bass_soft", "drum_snare_hard", "drum_cymbal_closed", "bd_808",
                              "sn_dub", "elec_triangle", "tabla_na", "perc_snap", "loop_tabla", "ambi_drone" })
        writeWav(folder / (std::string(name) + ".wav"), 1200);

    const auto kits = loadSampleFolderKits(folder);
    std::vector<std::string> names;
    for (const auto& kit : kits)
        names.push_back(kit.name);
    EXPECT_EQ(names, (std::vector<std::string> { "sonic-pi/electronic", "sonic-pi/drum", "sonic-pi/percussion" }));
    // The EXPECT above does not stop the test, so the size is asserted before the kits are
    // indexed.
    ASSERT_EQ(kits.size(), 3u);
    EXPECT_EQ(instrumentNames(kits[0], kick), (std::vector<std::string> { "bd_808" }));
    EXPECT_EQ(instrumentNames(kits[0], other), (std::vector<std::string> { "elec_triangle" }));
    EXPECT_FALSE(kits[0].isDrumKit());
    EXPECT_EQ(instrumentNames(kits[1], kick), (std::vector<std::string> { "drum_bass" }));
    // drum_bass_hard and drum_bass_soft pair up as layers here too, under the name drum_bass.
    EXPECT_EQ(kits[1].stems[kick][0].layers.size(), 2u);
    EXPECT_TRUE(kits[1].isDrumKit());
    EXPECT_EQ(instrumentNames(kits[2], other), (std::vector<std::string> { "perc_snap", "tabla_na" }));
    EXPECT_FALSE(kits[2].isDrumKit());
}
