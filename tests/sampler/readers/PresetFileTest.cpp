/*
 * Builds preset images in memory, stages them and checks the resulting tables, then damages images
 * and checks that staging refuses them. A PresetSpec describes the file, make_vek turns it into
 * bytes, and stage_vek_preset fills the tables of a StagedPreset, which is new for each attempt so
 * that no result leaks into the next. Sample slots, groups and positions count from 1 in the
 * tables, while the name arrays for groups and rooms count from 0. The damaged images are patched
 * at fixed byte offsets, so they depend on the exact layout that make_vek writes for each version.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/SamplerFixtures.h"
#include "sampler/PresetStaging.h"

using namespace sampler_fixtures;

namespace
{
// A decaying sine that starts at 0 and stays below scale. The count is in values, not frames, so a
// stereo sample of n frames needs 2 * n.
std::vector<float> ramp(int values, float scale)
{
    std::vector<float> v(static_cast<size_t>(values));
    for (int i = 0; i < values; ++i)
        v[static_cast<size_t>(i)] = scale * std::sin(0.05f * static_cast<float>(i)) * std::exp(-0.001f * i);
    return v;
}

bool stage(const Bytes& b, StagedPreset& staged, int rate = 44100)
{
    return stage_vek_preset(b.data(), b.size(), rate, staged);
}

class EveryVersion : public ::testing::TestWithParam<int>
{
};

TEST_P(EveryVersion, ReadsHeaderAndData)
{
    const int minor = GetParam();
    PresetSpec spec;
    spec.minor = minor;
    spec.group_levels = { 0.3f, 0.8f };
    spec.group_names = { "soft", "hard" };
    SampleSpec mono;
    mono.name = "kick soft";
    mono.values = ramp(300, 0.25f);
    mono.group = 1;
    SampleSpec stereo;
    stereo.name = "kick hard";
    stereo.stereo = true;
    stereo.bits = 24;
    stereo.values = ramp(400, 0.9f);
    stereo.group = 2;
    SampleSpec floats;
    floats.name = "kick float";
    floats.stereo = true;
    floats.bits = 32;
    floats.values = ramp(200, 0.7f);
    floats.group = 2;
    spec.samples = { mono, stereo, floats };

    StagedPreset staged;
    ASSERT_TRUE(stage(make_vek(spec), staged));
    const auto& t = *staged.tables;
    EXPECT_EQ(t.sample_count, 3);
    EXPECT_STREQ(t.sample_name[1], "kick soft");
    EXPECT_STREQ(t.sample_name[3], "kick float");
    // Mono is doubled into both channels; every slot ends up stereo.
    EXPECT_EQ(t.sample_length[1], 600);
    EXPECT_EQ(t.sample_length[2], 400);
    EXPECT_EQ(t.sample_length[3], 200);
    EXPECT_EQ(t.sample_stereo[1], 1);
    // Index 20 is the left value of frame 10. The expected number is rounded to a 16-bit step
    // first, because that is the precision the file stores.
    EXPECT_NEAR(t.sample_data[1][20], std::round(mono.values[10] * 32767.0f) / 32767.0f, 1e-6);
    EXPECT_FLOAT_EQ(t.sample_data[1][20], t.sample_data[1][21]);
    // The tolerance is one 24-bit step, 1 / 2^23, plus a little for float rounding. The 32-bit
    // float sample below has to come back unchanged.
    EXPECT_NEAR(t.sample_data[2][51], stereo.values[51], 1.0 / 8388608.0 + 1e-7);
    EXPECT_FLOAT_EQ(t.sample_data[3][17], floats.values[17]);
    // Levels come from the analysis of the data, not the header.
    float peak = 0.0f;
    for (float v : stereo.values)
        peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(t.sample_level[2], peak, 1e-5);

    // From minor 2 on, the groups are read from the file; for older versions they are formed from
    // sample levels, so the groups given in the spec do not show up.
    if (minor >= 2)
    {
        EXPECT_EQ(t.group_count, 2);
        EXPECT_FLOAT_EQ(t.group_level[2], 0.8f);
        EXPECT_STREQ(t.group_name[1], "hard");
        // Bank 1, group 2 holds slots 2 and 3. The samples name no bank and are therefore found in
        // bank 2 as well, as the lookup of slot 3 shows.
        EXPECT_EQ(t.group_sample_count[1][2][1], 2);
        EXPECT_EQ(t.lookup_slot(1, 2, 1, 1), 2);
        EXPECT_EQ(t.lookup_slot(2, 2, 2, 1), 3);
        EXPECT_EQ(t.sample_group_position[3], 2);
    }
    else
    {
        // Legacy levels below 1.0 all fall into one group.
        EXPECT_EQ(t.group_count, 1);
        // Index 1 is the second name, so the default names are present even beyond the one group
        // in use.
        EXPECT_STREQ(t.group_name[1], "2");
        EXPECT_EQ(t.group_sample_count[1][1][1], 3);
        EXPECT_EQ(t.group_sample_count[2][1][1], 3);
        EXPECT_EQ(t.lookup_slot(1, 1, 3, 1), 3);
    }
    EXPECT_EQ(t.room_count, 0);
    if (minor < 4)
    {
        EXPECT_STREQ(t.room_name[2], "Room 3");
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, EveryVersion, ::testing::Values(0, 1, 2, 3, 4, 5));

TEST(PresetFile, BanksDisabledAndRoomsShapeTheLookup)
{
    PresetSpec spec;
    spec.minor = 4;
    spec.group_levels = { 1.0f };
    spec.room_names = { "Near", "Far" };
    spec.room_levels[0] = 0.4f;
    spec.room_levels[2] = 0.7f;
    std::vector<SampleSpec> s(5);
    for (auto& x : s)
        x.values = ramp(100, 0.5f);
    // Slot 1 belongs to bank 1 only and slot 2 to bank 2 only, while any_bank puts slot 3 in both.
    // The disabled slot 4 and the room sample in slot 5 must appear in neither, which leaves two
    // entries for each bank.
    s[0].bank = 1;
    s[0].room_flags[0] = 1;
    s[0].room_slots[0] = 5;
    s[1].bank = 2;
    s[2].bank = 3;
    s[2].any_bank = 1;
    s[3].disabled = 1;
    s[4].is_room = 1;
    spec.samples = s;
    StagedPreset staged;
    ASSERT_TRUE(stage(make_vek(spec), staged));
    const auto& t = *staged.tables;
    EXPECT_EQ(t.group_sample_count[1][1][1], 2); // slots 1 and 3
    EXPECT_EQ(t.lookup_slot(1, 1, 1, 1), 1);
    EXPECT_EQ(t.lookup_slot(1, 1, 2, 1), 3);
    EXPECT_EQ(t.group_sample_count[2][1][1], 2); // slots 2 and 3
    EXPECT_EQ(t.lookup_slot(2, 1, 1, 1), 2);
    EXPECT_EQ(t.room_count, 1);
    EXPECT_STREQ(t.room_name[0], "Near");
    EXPECT_STREQ(t.room_name[1], "Far");
    // One room: the next position carries the direct level.
    EXPECT_EQ(t.room_is_direct[1], 1);
    EXPECT_FLOAT_EQ(t.room_preset_level[1], 1.0f);
    // Only the position right after the last room is replaced; this later one keeps the 0.7 from
    // the file.
    EXPECT_FLOAT_EQ(t.room_preset_level[2], 0.7f);
    EXPECT_EQ(t.sample_room_slots[1][0], 5);
    EXPECT_EQ(t.sample_room_flags[1][0], 1);
    // The room sample keeps its header level (it is not analysed).
    EXPECT_NEAR(t.sample_level[5], 0.5f, 1e-4);
}

TEST(PresetFile, ThreeRoomsHaveNoDirectPosition)
{
    PresetSpec spec;
    spec.minor = 5;
    std::vector<SampleSpec> s(2);
    for (auto& x : s)
        x.values = ramp(64, 0.5f);
    // A single sample with room number 3 is enough for a room count of 3, which leaves no
    // following position for the direct level.
    s[1].is_room = 3;
    s[0].room_flags[2] = 1;
    s[0].room_slots[2] = 300; // wide slot numbers in this version
    spec.samples = s;
    StagedPreset staged;
    ASSERT_TRUE(stage(make_vek(spec), staged));
    EXPECT_EQ(staged.tables->room_count, 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(staged.tables->room_is_direct[r], 0);
    // Slot 300 is kept although the preset has two samples: the number is checked against the slot
    // range, not against the samples present.
    EXPECT_EQ(staged.tables->sample_room_slots[1][2], 300);
}

TEST(PresetFile, EmptyPresetKeepsTheGroupNamesItStartedWith)
{
    PresetSpec spec;
    spec.minor = 2;
    spec.group_names = { "ignored" };
    StagedPreset staged;
    // The tables exist as soon as a StagedPreset is constructed, so a name can be planted before
    // staging. Without samples, the names in the file must not replace it.
    std::strcpy(staged.tables->group_name[0], "previous");
    ASSERT_TRUE(stage(make_vek(spec), staged));
    EXPECT_EQ(staged.tables->sample_count, 0);
    EXPECT_STREQ(staged.tables->group_name[0], "previous");
}

TEST(PresetFile, LegacyLevelsAtOrAboveOneFormSeparateGroups)
{
    PresetSpec spec;
    spec.minor = 1;
    spec.tolerance_db = 1.0;
    SampleSpec quiet;
    quiet.bits = 32;
    quiet.values = ramp(100, 0.5f);
    SampleSpec loud = quiet;
    // This sample differs from quiet only in its values, which peak near 3.9 and so put it in a
    // group of its own. Slots 1 and 3 share group 1, at positions 1 and 2.
    loud.values = ramp(100, 4.0f); // float data may exceed full scale
    spec.samples = { quiet, loud, quiet };
    StagedPreset staged;
    ASSERT_TRUE(stage(make_vek(spec), staged));
    const auto& t = *staged.tables;
    EXPECT_EQ(t.group_count, 2);
    EXPECT_EQ(t.sample_group[1], 1);
    EXPECT_EQ(t.sample_group[2], 2);
    EXPECT_EQ(t.sample_group[3], 1);
    EXPECT_EQ(t.sample_group_position[3], 2);
    EXPECT_EQ(t.group_sample_count[1][1][1], 2);
    EXPECT_EQ(t.lookup_slot(2, 2, 1, 1), 2);
}

TEST(PresetFile, ConvertsSamplesToTheEngineRate)
{
    PresetSpec spec;
    spec.minor = 3;
    SampleSpec s;
    s.stereo = true;
    s.bits = 24;
    s.rate = 48000;
    s.values = ramp(2 * 4800, 0.5f);
    spec.samples = { s };
    StagedPreset staged;
    ASSERT_TRUE(stage(make_vek(spec), staged, 44100));
    // 4800 frames at 48000 Hz last 0.1 s, which is 4410 frames at 44100 Hz, or 8820 interleaved
    // values.
    EXPECT_EQ(staged.tables->sample_length[1], 2 * 4410);
}

// Files that must be refused, never read out of bounds.
struct CorruptCase
{
    const char* name;
    Bytes bytes;
};

PresetSpec validSpec(int minor)
{
    PresetSpec spec;
    spec.minor = minor;
    SampleSpec s;
    s.values = ramp(50, 0.5f);
    spec.samples = { s, s };
    return spec;
}

// Overwrites bytes of a valid image without changing its size, so the refusal comes from the
// patched field and not from a length mismatch. The offset is not checked: offset plus
// value.size() must stay within the image.
Bytes patched(int minor, size_t offset, std::vector<uint8_t> value)
{
    Bytes b = make_vek(validSpec(minor));
    std::memcpy(b.data() + offset, value.data(), value.size());
    return b;
}

std::vector<CorruptCase> corruptPresets()
{
    std::vector<CorruptCase> cases;
    cases.push_back({ "empty", {} });
    cases.push_back({ "short magic", Bytes { 'V', 'e', 'k' } });
    cases.push_back({ "unknown magic", patched(2, 0, { 'V', 'e', 'k', '_', 'v', '3', '.', '9' }) });
    for (int minor = 0; minor <= 5; ++minor)
    {
        Bytes b = make_vek(validSpec(minor));
        // One byte less than the header, and below one byte less than the whole file, are the
        // tightest truncations on each boundary.
        b.resize(vek_header_size(minor) - 1);
        cases.push_back({ "truncated header", b });
        Bytes d = make_vek(validSpec(minor));
        d.resize(d.size() - 1);
        cases.push_back({ "truncated data", d });
    }
    // The legacy count is a single byte; later versions use two, low byte first, so 0x81 0x01 is 1
    // + 384 = 385, one above the limit.
    cases.push_back({ "legacy count above 48", patched(0, 264, { 49 }) });
    cases.push_back({ "legacy count negative", patched(1, 366, { 0xff }) });
    cases.push_back({ "count above 384", patched(2, 366, { 0x81, 0x01 }) });
    cases.push_back({ "count negative", patched(3, 366, { 0xff, 0xff }) });
    cases.push_back({ "group count 17", patched(2, 368, { 17, 0 }) });
    cases.push_back({ "group count negative", patched(4, 368, { 0xff, 0xff }) });
    cases.push_back({ "name length 31", patched(2, 14306, { 31 }) });
    cases.push_back({ "negative length", patched(2, 26210, { 0xff, 0xff, 0xff, 0xff }) });
    // This is 2147483647, the largest positive 32-bit value. It passes a sign test and must be
    // caught by comparison with the bytes that remain, without the sum overflowing.
    cases.push_back({ "length beyond the data", patched(2, 26214, { 0xff, 0xff, 0xff, 0x7f }) });
    cases.push_back({ "8-bit sample", patched(3, 33890, { 8 }) });
    cases.push_back({ "zero rate", patched(2, 29666, { 0, 0, 0, 0 }) });
    // The bytes form 0x001e8480, or 2000000 Hz.
    cases.push_back({ "rate above limit", patched(5, 29666, { 0x80, 0x84, 0x1e, 0x00 }) });
    cases.push_back({ "room number 4", patched(4, 36579, { 4 }) });
    // Only the flag is set here, so the slot number it enables is still 0. The next two cases set
    // the same flag and patch the slot number at 38116.
    cases.push_back({ "room slot 0", patched(4, 36964, { 1 }) });
    {
        Bytes b = patched(4, 36964, { 1 });
        b[38116] = 0xff; // -1 once sign-extended
        cases.push_back({ "room slot negative", b });
    }
    {
        Bytes b = patched(5, 36964, { 1 });
        // Version 5 stores the slot number in two bytes, so 385 can be expressed; in version 4 the
        // single byte is signed.
        b[38116] = 0x81;
        b[38117] = 0x01; // 385
        cases.push_back({ "room slot 385", b });
    }
    return cases;
}

TEST(PresetFile, CorruptFilesAreRefused)
{
    for (const auto& c : corruptPresets())
    {
        StagedPreset staged;
        // The empty case passes a size of 0 with a pointer that may be null, so the size has to be
        // tested before anything is read.
        EXPECT_FALSE(stage_vek_preset(c.bytes.data(), c.bytes.size(), 44100, staged)) << c.name;
    }
}

TEST(PresetFile, EveryTruncationIsRefusedSafely)
{
    PresetSpec spec = validSpec(5);
    spec.samples[1].stereo = true;
    spec.samples[1].bits = 24;
    const Bytes full = make_vek(spec);
    // Cuts advance by one byte below 8, within the magic, and within 400 bytes of the end;
    // elsewhere the step is 997 to limit the run time. The first cuts are 0 to 8, then 1005 and
    // 2002.
    for (size_t cut = 0; cut < full.size(); cut += (cut < 8 || cut + 400 > full.size()) ? 1 : 997)
    {
        StagedPreset staged;
        EXPECT_FALSE(stage_vek_preset(full.data(), cut, 44100, staged)) << cut;
    }
    StagedPreset staged;
    // The uncut image must load, which shows that the refusals above come from the truncation
    // alone.
    EXPECT_TRUE(stage_vek_preset(full.data(), full.size(), 44100, staged));
}

TEST(PresetFile, RefusesAnEngineRateOfZero)
{
    const Bytes b = make_vek(validSpec(2));
    StagedPreset staged;
    EXPECT_FALSE(stage_vek_preset(b.data(), b.size(), 0, staged));
}
}
