/*
 * Builds small GUS patch files byte by byte, writes them to a temporary folder and checks what
 * readGusPatch, readStereo and the folder kit loader make of them. patchBytes gives a well-formed
 * image, which a test either uses as it stands or spoils in one place before writePatch puts it on
 * disk. The last test follows the same kind of file further up, through resampling to the corpus
 * rate and into a kit with named stems.
 */
#include "common/TestSandbox.h"
#include "corpus/GusPatch.h"
#include "corpus/SampleFolderKit.h"
#include "corpus/StemNames.h"
#include "corpus/StereoAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

using namespace drumcorpus;
namespace fs = std::filesystem;

namespace
{
// Overwrites size bytes that must already exist from at onwards; the vector is not grown. The
// lowest byte goes first: 44100 is 0xAC44, so with size 2 it is stored as 44 AC.
void putLittleEndian(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + (std::size_t) i] = (unsigned char) (value >> (8 * i));
}

// A one-layer, one-waveform patch laid out as the GUS format has it.
std::vector<unsigned char> patchBytes(std::uint8_t modes, int sampleRate, const std::vector<unsigned char>& data)
{
    // The waveform header starts at 239 and takes 96 bytes, so the samples start at 335. Fields
    // not set below stay zero.
    std::vector<unsigned char> bytes(239 + 96 + data.size(), 0);
    // The 22 bytes take in both nulls: 11 characters, the null inside the literal, 9 characters
    // and the null that ends it.
    std::memcpy(bytes.data(), "GF1PATCH110\0ID#000002", 22);
    bytes[82] = 1;                    // instruments
    putLittleEndian(bytes, 85, 1, 2); // waveforms
    bytes[151] = 1;                   // layers of the instrument
    bytes[198] = 1;                   // waveforms of the layer
    // The size counts bytes, not samples: three 16-bit samples give 6.
    putLittleEndian(bytes, 239 + 8, (std::uint32_t) data.size(), 4);
    putLittleEndian(bytes, 239 + 16, (std::uint32_t) data.size(), 4); // loop end
    putLittleEndian(bytes, 239 + 20, (std::uint32_t) sampleRate, 2);
    bytes[239 + 55] = modes;
    std::copy(data.begin(), data.end(), bytes.begin() + 239 + 96);
    return bytes;
}

fs::path writePatch(const fs::path& file, const std::vector<unsigned char>& bytes)
{
    // The stream closes when the function returns, so the caller can read the file at once.
    std::ofstream out(file, std::ios::binary);
    out.write((const char*) bytes.data(), (std::streamsize) bytes.size());
    return file;
}
}

TEST(GusPatch, DecodesEverySampleFormatToTheSameWave)
{
    // The 16-bit data is little-endian: 00 40 is 0x4000 = 16384, and 16384 / 32768 = 0.5. The
    // unsigned formats put zero in the middle, so in 8 bits 0x80 is silence and 0x00 is -1.
    struct Case
    {
        const char* format;
        std::uint8_t modes;
        std::vector<unsigned char> data;
    };
    // 0, +1/2 and -1 full scale in each format; the loop and envelope bits
    // (0x04, 0x40) change nothing of a one-shot.
    const Case cases[] = {
        { "16-bit signed", 0x01 | 0x40, { 0x00, 0x00, 0x00, 0x40, 0x00, 0x80 } },
        { "16-bit unsigned", 0x03, { 0x00, 0x80, 0x00, 0xC0, 0x00, 0x00 } },
        { "8-bit signed", 0x00 | 0x04, { 0x00, 0x40, 0x80 } },
        { "8-bit unsigned", 0x02, { 0x80, 0xC0, 0x00 } },
    };
    const auto folder = testing_sandbox::makeTempFolder("gus");
    for (const auto& c : cases)
    {
        const auto file = writePatch(folder / "one.pat", patchBytes(c.modes, 32000, c.data));
        const auto waveform = readGusPatch(file);
        EXPECT_EQ(waveform.sampleRate, 32000) << c.format;
        ASSERT_EQ(waveform.samples.size(), 3u) << c.format;
        EXPECT_FLOAT_EQ(waveform.samples[0], 0.0f) << c.format;
        EXPECT_FLOAT_EQ(waveform.samples[1], 0.5f) << c.format;
        EXPECT_FLOAT_EQ(waveform.samples[2], -1.0f) << c.format;
    }
}

TEST(GusPatch, RefusesFilesThatAreNoPatchOrAreCutShort)
{
    const auto folder = testing_sandbox::makeTempFolder("gus-bad");
    const std::vector<unsigned char> data(100, 0x10);

    auto wrongMagic = patchBytes(0x01, 44100, data);
    wrongMagic[0] = 'X';
    auto cutShort = patchBytes(0x01, 44100, data);
    // The header still announces 100 bytes of samples while 90 remain.
    cutShort.resize(cutShort.size() - 10);
    auto noRate = patchBytes(0x01, 0, data);
    auto noWaveform = patchBytes(0x01, 44100, data);
    noWaveform[198] = 0;
    // Ends before offset 82, where patchBytes sets the first count.
    std::vector<unsigned char> tiny(40, 0);

    int n = 0;
    for (const auto* bytes : { &wrongMagic, &cutShort, &noRate, &noWaveform, &tiny })
    {
        const auto file = writePatch(folder / ("bad" + std::to_string(n++) + ".pat"), *bytes);
        EXPECT_THROW(readGusPatch(file), std::runtime_error) << file;
    }
    EXPECT_THROW(readGusPatch(folder / "missing.pat"), std::runtime_error);
}

TEST(GusPatch, AFolderOfDrumPatchesIsAKitAtTheCorpusRate)
{
    const auto folder = testing_sandbox::makeTempFolder("freepats") / "freepats" / "Drum_000";
    fs::create_directories(folder);
    // 2205 frames of two bytes, 0.1 s at 22050 Hz. The square wave flips every 25 frames; -8000
    // keeps the low two bytes of its two's complement, 0xE0C0, stored as C0 E0.
    std::vector<unsigned char> data(2 * 2205);
    for (std::size_t i = 0; i < data.size() / 2; ++i)
        putLittleEndian(data, i * 2, (std::uint32_t)(std::int16_t)(i % 50 < 25 ? 8000 : -8000), 2);
    writePatch(folder / "035_Kick_1.pat", patchBytes(0x01, 22050, data));
    writePatch(folder / "042_Hi-Hat_Closed.pat", patchBytes(0x01, 22050, data));

    const auto audio = readStereo(folder / "035_Kick_1.pat");
    EXPECT_NEAR((double) audio.frames(), 4410.0, 20.0); // 0.1 s at 44.1 kHz
    // A mono patch fills both channels alike.
    EXPECT_EQ(audio.left, audio.right);

    const auto kits = sampleFolderKits(folder);
    ASSERT_EQ(kits.size(), 1u);
    EXPECT_EQ(kits[0].name, "freepats/Drum_000");
    const auto loaded = loadSampleFolderKits(folder);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].stems[kick].size(), 1u);
}
