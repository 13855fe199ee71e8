/*
 * Feeds WAV and AIFF images built in memory to stage_wav_sample and stage_aiff_sample and checks
 * the tables they leave in a StagedPreset. A spec describes the file, make_wav or make_aiff turns
 * it into bytes, and the staged sample is compared with the spec's values. The sample lands at
 * index 1 as interleaved stereo floats, so sample_length counts two values per frame whatever the
 * file's channel count. Later tests damage such images: some must be refused, others must only be
 * survived.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "common/SamplerFixtures.h"
#include "sampler/PresetStaging.h"

using namespace sampler_fixtures;

namespace
{
// The values are consecutive entries in file order, so in a stereo file neighbours go to different
// channels and a swap shows up. The peak stays within 0.6, so no encoding clips.
std::vector<float> tone(int values)
{
    std::vector<float> v(static_cast<size_t>(values));
    for (int i = 0; i < values; ++i)
        v[static_cast<size_t>(i)] = 0.6f * std::sin(0.031f * static_cast<float>(i));
    return v;
}

TEST(WavFile, MonoSixteenBitIsDoubledIntoBothChannels)
{
    WavSpec w;
    w.values = tone(1000);
    const Bytes b = make_wav(w);
    StagedPreset staged;
    ASSERT_TRUE(stage_wav_sample(b.data(), b.size(), 44100, staged));
    const auto& t = *staged.tables;
    EXPECT_EQ(t.sample_count, 1);
    EXPECT_EQ(t.sample_length[1], 2000);
    EXPECT_EQ(t.group_count, 1);
    EXPECT_FLOAT_EQ(t.group_level[1], 1.0f);
    EXPECT_EQ(t.lookup_slot(1, 1, 1, 1), 1);
    EXPECT_EQ(t.lookup_slot(2, 1, 1, 1), 1);
    for (int i = 0; i < 1000; i += 37)
    {
        // The file holds whole 16-bit steps, so the reference is rounded the same way. The scale
        // has to be 32767 on both sides; dividing by 32768 would miss the float comparison.
        const float expected = std::round(w.values[static_cast<size_t>(i)] * 32767.0f) / 32767.0f;
        EXPECT_FLOAT_EQ(t.sample_data[1][2 * i], expected);
        EXPECT_FLOAT_EQ(t.sample_data[1][2 * i + 1], expected);
    }
}

// Tag 1 is integer PCM and 3 is float. 0xFFFE is the extensible form, where subFormat carries the
// real encoding, so the reader has to look there to tell 32-bit float from 32-bit integer.
struct WavCase
{
    const char* name;
    int channels, bits, tag, subFormat;
    bool oddChunk, dataFirst;
};

class WavVariants : public ::testing::TestWithParam<WavCase>
{
};

TEST_P(WavVariants, AreReadCorrectly)
{
    const WavCase c = GetParam();
    WavSpec w;
    w.channels = c.channels;
    w.bits = c.bits;
    w.format_tag = c.tag;
    w.sub_format = c.subFormat;
    w.odd_chunk_first = c.oddChunk;
    w.data_before_format = c.dataFirst;
    w.values = tone(2 * 300);
    const Bytes b = make_wav(w);
    StagedPreset staged;
    ASSERT_TRUE(stage_wav_sample(b.data(), b.size(), 44100, staged)) << c.name;
    const auto& t = *staged.tables;
    const int frames = 600 / c.channels;
    ASSERT_EQ(t.sample_length[1], 2 * frames) << c.name;
    // 16-bit storage may be off by up to one step, about 3.1e-5. A 24-bit step is near 1.2e-7, so
    // 1e-6 covers that and the 32-bit formats.
    const double tolerance = c.bits == 16 ? 1.0 / 32767 : 1e-6;
    for (int f = 0; f < frames; f += 13)
    {
        const float left = w.values[static_cast<size_t>(f * c.channels)];
        // The last channel of the frame: in mono the same value as left, in stereo the next one.
        const float right = w.values[static_cast<size_t>(f * c.channels + c.channels - 1)];
        EXPECT_NEAR(t.sample_data[1][2 * f], left, tolerance) << c.name << " frame " << f;
        EXPECT_NEAR(t.sample_data[1][2 * f + 1], right, tolerance) << c.name << " frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WavVariants,
                         ::testing::Values(WavCase { "stereo 16", 2, 16, 1, 1, false, false },
                                           WavCase { "mono 24", 1, 24, 1, 1, false, false },
                                           WavCase { "32-bit integer", 2, 32, 1, 1, false, false },
                                           WavCase { "32-bit float", 1, 32, 3, 1, false, false },
                                           WavCase { "extensible float", 2, 32, 0xFFFE, 3, false, false },
                                           WavCase { "extensible 24", 2, 24, 0xFFFE, 1, false, false },
                                           WavCase { "odd chunk before fmt", 2, 16, 1, 1, true, false },
                                           WavCase { "data before fmt", 1, 16, 1, 1, true, true }),
                         [](const auto& test) {
                             // GoogleTest takes only letters, digits and underscores here and
                             // needs distinct names, so "32-bit float" becomes 32_bit_float. Two
                             // case names that differ only in punctuation would collide.
                             std::string n = test.param.name;
                             for (auto& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(WavFile, NonFiniteFloatsBecomeSilence)
{
    WavSpec w;
    w.bits = 32;
    w.format_tag = 3;
    w.values = { 0.5f, NAN, INFINITY, -INFINITY, -0.25f };
    const Bytes b = make_wav(w);
    StagedPreset staged;
    ASSERT_TRUE(stage_wav_sample(b.data(), b.size(), 44100, staged));
    const float* d = staged.tables->sample_data[1].get();
    const float expected[] = { 0.5f, 0.0f, 0.0f, 0.0f, -0.25f };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d[2 * i], expected[i]) << i;
    // The level matches the largest finite magnitude; an infinity counted before its replacement
    // would spoil it.
    EXPECT_FLOAT_EQ(staged.tables->sample_level[1], 0.5f);
}

TEST(WavFile, FortyEightKilohertzStereoIsConvertedToTheEngineRate)
{
    WavSpec w;
    w.channels = 2;
    w.bits = 24;
    w.rate = 48000;
    w.values = tone(2 * 9600);
    const Bytes b = make_wav(w);
    StagedPreset staged;
    ASSERT_TRUE(stage_wav_sample(b.data(), b.size(), 44100, staged));
    EXPECT_EQ(staged.tables->sample_length[1], 2 * 8820); // 0.919 × 9600 frames
    // The tables keep the file's own rate although the samples now run at 44100 Hz.
    EXPECT_EQ(staged.tables->sample_file_rate[1], 48000);
}

TEST(WavFile, TruncatedDataChunkKeepsTheValuesPresent)
{
    WavSpec w;
    w.values = tone(100);
    Bytes b = make_wav(w);
    // 100 values take 200 bytes and 179 remain: 89 whole values and one stray byte, which is
    // dropped. The header's larger claim does not make the file fail.
    b.resize(b.size() - 21); // 10.5 values missing
    StagedPreset staged;
    ASSERT_TRUE(stage_wav_sample(b.data(), b.size(), 44100, staged));
    EXPECT_EQ(staged.tables->sample_length[1], 2 * 89);
}

// For AIFC the compression type chooses the decoding: NONE is big-endian integer, sowt
// little-endian integer and fl32 big-endian float.
struct AiffCase
{
    const char* name;
    const char* form;
    const char* compression;
    int channels, bits;
    bool oddChunk;
};

class AiffVariants : public ::testing::TestWithParam<AiffCase>
{
};

TEST_P(AiffVariants, AreReadCorrectly)
{
    const AiffCase c = GetParam();
    AiffSpec a;
    a.form = c.form;
    a.compression = c.compression;
    a.channels = c.channels;
    a.bits = c.bits;
    a.odd_chunk_first = c.oddChunk;
    a.values = tone(3 * 200);
    const Bytes b = make_aiff(a);
    StagedPreset staged;
    ASSERT_TRUE(stage_aiff_sample(b.data(), b.size(), 44100, staged)) << c.name;
    const auto& t = *staged.tables;
    EXPECT_EQ(t.sample_file_rate[1], 44100);
    const int frames = 600 / c.channels;
    ASSERT_EQ(t.sample_length[1], 2 * frames) << c.name;
    const double tolerance = c.bits == 16 ? 1.0 / 32767 : 1e-6;
    for (int f = 0; f < frames; f += 11)
    {
        const size_t first = static_cast<size_t>(f * c.channels);
        // Mono repeats its one value. From two channels up the second is taken and later ones are
        // ignored, unlike WAV, where three channels are refused.
        const size_t second = c.channels == 1 ? first : first + 1;
        EXPECT_NEAR(t.sample_data[1][2 * f], a.values[first], tolerance) << c.name;
        EXPECT_NEAR(t.sample_data[1][2 * f + 1], a.values[second], tolerance) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AiffVariants,
                         ::testing::Values(AiffCase { "aiff16", "AIFF", "NONE", 1, 16, false },
                                           AiffCase { "aiff24stereo", "AIFF", "NONE", 2, 24, true },
                                           AiffCase { "aiff32integer", "AIFF", "NONE", 2, 32, false },
                                           AiffCase { "aifcNone", "AIFC", "NONE", 1, 16, false },
                                           AiffCase { "aifcLittleEndian", "AIFC", "sowt", 2, 16, false },
                                           AiffCase { "aifcLittleEndian24", "AIFC", "sowt", 1, 24, true },
                                           AiffCase { "aifcFloat", "AIFC", "fl32", 2, 32, false },
                                           AiffCase { "threeChannelsKeepTheFirstTwo", "AIFF", "NONE", 3, 16, false }),
                         [](const auto& test) { return std::string(test.param.name); });

struct CorruptCase
{
    const char* name;
    Bytes bytes;
    bool aiff;
};

// The change runs on a complete spec before the bytes are made, so a refusal can be traced to the
// property it altered.
Bytes wavWith(std::function<void(WavSpec&)> change)
{
    WavSpec w;
    w.values = tone(64);
    change(w);
    return make_wav(w);
}

Bytes aiffWith(std::function<void(AiffSpec&)> change)
{
    AiffSpec a;
    a.values = tone(64);
    change(a);
    return make_aiff(a);
}

std::vector<CorruptCase> corruptSamples()
{
    std::vector<CorruptCase> cases;
    // An empty vector may hand out a null data pointer, so the size has to be checked before any
    // byte is read.
    cases.push_back({ "empty wav", {}, false });
    cases.push_back({ "not WAVE", Bytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ' }, false });
    cases.push_back({ "8 bits", wavWith([](WavSpec& w) { w.bits = 8; }), false });
    cases.push_back({ "3 channels", wavWith([](WavSpec& w) { w.channels = 3; }), false });
    cases.push_back({ "0 channels", wavWith([](WavSpec& w) { w.channels = 0; }), false });
    cases.push_back({ "compressed tag", wavWith([](WavSpec& w) { w.format_tag = 2; }), false });
    cases.push_back({ "16-bit float", wavWith([](WavSpec& w) { w.format_tag = 3; }), false });
    cases.push_back({ "zero rate", wavWith([](WavSpec& w) { w.rate = 0; }), false });
    {
        Bytes b = wavWith([](WavSpec&) {});
        // Without an odd chunk in front, fmt starts at byte 12 and its little-endian size at byte
        // 16. The basic format fields need 16 bytes.
        b[16] = 10; // fmt chunk too small
        b[17] = b[18] = b[19] = 0;
        cases.push_back({ "small fmt", b, false });
    }
    {
        Bytes b = wavWith([](WavSpec&) {});
        // The size reads 4294967295; adding it to a position in 32-bit arithmetic would wrap and
        // could pass an end check.
        b[16] = b[17] = b[18] = b[19] = 0xff; // fmt runs past the end
        cases.push_back({ "huge fmt", b, false });
    }
    {
        Bytes b = wavWith([](WavSpec& w) { w.odd_chunk_first = true; });
        // With the odd chunk first, byte 16 belongs to that chunk's size instead of fmt's.
        b[16] = b[17] = b[18] = 0xff; // chunk before fmt runs past the end
        cases.push_back({ "huge chunk before fmt", b, false });
    }
    {
        Bytes b = wavWith([](WavSpec&) {});
        // 12 bytes of RIFF header, 8 of chunk header and 16 of format fields, so the cut falls
        // right after fmt.
        b.resize(36); // no data chunk
        cases.push_back({ "no data", b, false });
    }
    cases.push_back({ "empty aiff", {}, true });
    cases.push_back({ "not AIFF", Bytes { 'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'X' }, true });
    cases.push_back({ "aiff 8 bits", aiffWith([](AiffSpec& a) { a.bits = 8; }), true });
    cases.push_back({ "aiff 0 channels", aiffWith([](AiffSpec& a) { a.channels = 0; }), true });
    cases.push_back({ "ulaw", aiffWith([](AiffSpec& a) {
                          a.form = "AIFC";
                          a.compression = "ulaw";
                      }),
                      true });
    cases.push_back({ "fl32 with 16 bits", aiffWith([](AiffSpec& a) {
                          a.form = "AIFC";
                          a.compression = "fl32";
                      }),
                      true });
    {
        Bytes b = aiffWith([](AiffSpec&) {});
        // AIFF sizes are big-endian, so byte 19 is the low byte of the COMM size. The plain form
        // needs 18 bytes.
        b[19] = 10; // COMM shorter than its fields
        cases.push_back({ "small COMM", b, true });
    }
    {
        Bytes b = aiffWith([](AiffSpec& a) { a.form = "AIFC"; });
        b[19] = 18; // AIFC needs the compression type
        cases.push_back({ "short AIFC COMM", b, true });
    }
    {
        Bytes b = aiffWith([](AiffSpec&) {});
        // The rate is an 80-bit extended float at bytes 28 to 37; the first two hold the sign and
        // an exponent with a bias of 0x3fff. 0x3f00 is 255 below the bias, so the rate is near 2
        // to the power -255.
        b[28] = 0x3f; // exponent below 0: rate under 1 Hz
        b[29] = 0x00;
        cases.push_back({ "rate below 1", b, true });
    }
    {
        Bytes b = aiffWith([](AiffSpec&) {});
        // 0x4028 is 41 above the bias, so the rate is at least 2 to the power 41 and does not fit
        // a 32-bit integer.
        b[28] = 0x40; // exponent 40: rate far above the limit
        b[29] = 0x28;
        cases.push_back({ "rate huge", b, true });
    }
    {
        Bytes b = aiffWith([](AiffSpec&) {});
        const size_t ssnd = 12 + 8 + 18;
        // SSND starts at byte 38, after the form header and COMM. Its big-endian data offset
        // begins 8 bytes in, and 0x7f in the top byte makes that at least 2130706432.
        b[ssnd + 8] = 0x7f; // data offset beyond the chunk
        cases.push_back({ "SSND offset", b, true });
    }
    {
        Bytes b = aiffWith([](AiffSpec&) {});
        // Keeps the 4-byte data offset but cuts the block size that follows it.
        b.resize(12 + 8 + 18 + 8 + 4); // SSND header cut
        cases.push_back({ "SSND cut", b, true });
    }
    return cases;
}

TEST(SampleFile, CorruptFilesAreRefused)
{
    for (const auto& c : corruptSamples())
    {
        StagedPreset staged;
        const bool ok = c.aiff ? stage_aiff_sample(c.bytes.data(), c.bytes.size(), 44100, staged)
                               : stage_wav_sample(c.bytes.data(), c.bytes.size(), 44100, staged);
        EXPECT_FALSE(ok) << c.name;
    }
}

TEST(SampleFile, EveryTruncationAndByteFlipIsSafe)
{
    WavSpec w;
    w.channels = 2;
    w.bits = 24;
    w.odd_chunk_first = true;
    w.values = tone(40);
    AiffSpec a;
    a.form = "AIFC";
    a.compression = "sowt";
    a.channels = 2;
    a.values = tone(40);
    const Bytes files[2] = { make_wav(w), make_aiff(a) };
    for (int kind = 0; kind < 2; ++kind)
    {
        const Bytes& full = files[kind];
        for (size_t cut = 0; cut <= full.size(); ++cut)
        {
            // Copy so the sanitizer sees the exact end of the image.
            const Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
            // Results are ignored because some cuts, such as one inside the audio data, still
            // load; the test fails through a crash or a sanitizer report.
            StagedPreset staged;
            kind == 0 ? stage_wav_sample(part.data(), part.size(), 44100, staged)
                      : stage_aiff_sample(part.data(), part.size(), 44100, staged);
        }
        for (size_t at = 0; at < 64 && at < full.size(); ++at)
            for (uint8_t value : { uint8_t(0), uint8_t(0x7f), uint8_t(0x80), uint8_t(0xff) })
            {
                // Starts again from the intact file, so at most one byte differs per image. 0x7f
                // and 0x80 lie on either side of the sign change of a signed field.
                Bytes flipped = full;
                flipped[at] = value;
                StagedPreset staged;
                // The target is 48000 here, so a 44100 Hz file that still loads also goes through
                // the rate conversion.
                kind == 0 ? stage_wav_sample(flipped.data(), flipped.size(), 48000, staged)
                          : stage_aiff_sample(flipped.data(), flipped.size(), 48000, staged);
            }
    }
}
}
