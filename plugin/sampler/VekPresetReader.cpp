/*
 * Reads a whole preset image into a StagedPreset: the 8-byte signature selects a row of layouts,
 * the header fields at that row's offsets fill the slot tables, and the sample data that follows
 * is decoded slot by slot. The header is checked for size once, before its fields are read, and
 * each sample's data is checked just before it is used. calculate_sample_props runs last, since it
 * groups and indexes the filled slots. A refusal midway leaves the tables partly written.
 */
#include "sampler/PresetStaging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sampler/ByteView.h"
#include "sampler/FileRateBounds.h"
#include "sampler/SampleTables.h"
#include "sampler/StagingSupport.h"

// The replacement preset format ".vek", versions 3.0 to 3.5: a fixed header
// per version (names, lengths, levels, groups, banks and rooms of every
// sample) followed by the samples' data.

using namespace staging;

namespace
{
// A length byte followed by up to 30 characters, unlike the group and room names, which end at a
// NUL.
constexpr size_t sample_name_field = 31;
constexpr size_t group_name_field = 31;
constexpr size_t room_name_field = 32;
constexpr int max_sample_name = 30;

// Where a version keeps its header fields; 0 marks a field it does not store.
struct VekLayout
{
    const char* magic;
    int version_minor;
    size_t header_size;
    // Sizes the header's per-sample arrays, so the offsets hold for this many entries whatever the
    // actual count.
    int max_samples;
    size_t count;
    bool wide_count;
    size_t names;
    size_t lengths;
    size_t levels;
    size_t levels2;
    size_t zones;
    size_t groups;
    size_t stereo;
    size_t bits;
    size_t use_level2;
    size_t rates;
    size_t tolerance;
    size_t any_bank;
    size_t disabled;
    size_t banks;
    size_t is_room;
    size_t room_flags;
    size_t room_slots;
    bool wide_room_slots;
    size_t room_names;
    size_t room_levels;
};

// Rows are filled by position, so a field must keep its place in each. Arrays are sized for
// max_samples: in version 3.2 the names start at 14306 and take 384 * 31 = 11904 bytes, which
// leads to the lengths at 26210.
constexpr VekLayout layouts[] = {
    { "Vek_v3.0", 0,    2893, 48,   264, false, 265, 1754, 1946, 2042, 0,     0, 2186,
      2234,       2539, 2590, 2786, 0,   0,     0,   0,    0,    0,    false, 0, 0 },
    { "Vek_v3.1", 1,    5184, 48,   366,  false, 367, 1856, 2048, 2144, 2240,  0, 2288,
      2336,       2641, 2692, 2888, 2896, 2944,  0,   0,    0,    0,    false, 0, 0 },
    { "Vek_v3.2", 2, 36579, 384, 366,   true,  14306, 26210, 27746, 0, 28514, 28898, 33506,
      33890,      0, 29666, 0,   31202, 31586, 31970, 0,     0,     0, false, 0,     0 },
    { "Vek_v3.3", 3, 36579, 384, 366,   true,  14306, 26210, 27746, 0, 28514, 28898, 33506,
      33890,      0, 29666, 0,   31202, 31586, 31970, 0,     0,     0, false, 0,     0 },
    { "Vek_v3.4", 4, 39379, 384, 366,   true,  14306, 26210, 27746, 0,     28514, 28898, 33506,
      33890,      0, 29666, 0,   31202, 31586, 31970, 36579, 36964, 38116, false, 39271, 39367 },
    { "Vek_v3.5", 5, 42844, 384, 366,   true,  14306, 26210, 27746, 0,     28514, 28898, 33506,
      33890,      0, 29666, 0,   31202, 31586, 31970, 36579, 36964, 38116, true,  42736, 42832 },
};
constexpr size_t group_count_offset = 368;
constexpr size_t group_levels_offset = 370;
constexpr size_t group_names_offset = 13810;

// Copies a NUL-terminated text of a fixed field, terminating it even when

void copyText(const uint8_t* field, size_t fieldSize, char* out, size_t outSize)
{
    size_t n = 0;
    // Stops at a NUL, at the end of the field or with one byte of out left for the terminator, so
    // outSize must be at least 1.
    while (n < fieldSize && n + 1 < outSize && field[n] != 0)
    {
        out[n] = static_cast<char>(field[n]);
        ++n;
    }
    out[n] = '\0';
}

// Like the two readers below, ignores whether the read succeeded; the caller stays within the
// header whose size it has checked.
int16_t s16(const ByteView& v, size_t offset)
{
    uint16_t raw = 0;
    v.le16(offset, raw);
    return static_cast<int16_t>(raw);
}

int32_t s32(const ByteView& v, size_t offset)
{
    uint32_t raw = 0;
    v.le32(offset, raw);
    return static_cast<int32_t>(raw);
}

uint8_t u8(const ByteView& v, size_t offset)
{
    uint8_t raw = 0;
    v.u8(offset, raw);
    return raw;
}

float finiteOrZero(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}
}

bool stage_vek_preset(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged)
{
    const ByteView v(bytes, size);
    if (!is_accepted_file_rate(engineRate) || !v.has(0, 8))
        return false;
    const VekLayout* layout = nullptr;
    for (const auto& candidate : layouts)
        if (std::memcmp(v.at(0), candidate.magic, 8) == 0)
            layout = &candidate;
    if (layout == nullptr || !v.has(0, layout->header_size))
        return false;
    const VekLayout& L = *layout;
    KestrovaPresetTables& t = *staged.tables;
    // Versions before 3.2 store no group numbers; their groups are formed at the end from the
    // sample levels and the tolerance.
    const bool explicitGroups = L.version_minor >= 2;

    // Both widths are read as signed, so a count byte of 200 becomes -56 and is refused.
    const int n = L.wide_count ? s16(v, L.count) : static_cast<int8_t>(u8(v, L.count));
    if (n < 0 || n > L.max_samples)
        return false;
    t.sample_count = n;

    if (explicitGroups)
    {
        const int groups = s16(v, group_count_offset);
        if (groups < 0 || groups > KestrovaPresetTables::max_groups)
            return false;
        t.group_count = groups;
        for (int g = 0; g < groups; ++g)
        {
            float level = 0.0f;
            v.le_f32(group_levels_offset + 4 * static_cast<size_t>(g), level);
            // Levels are stored from index 1, while group_name below starts at index 0.
            t.group_level[g + 1] = finiteOrZero(level);
        }
        if (n > 0)
            for (int g = 0; g < KestrovaPresetTables::max_groups; ++g)
                copyText(v.at(group_names_offset + group_name_field * static_cast<size_t>(g)), group_name_field,
                         t.group_name[g], KestrovaPresetTables::group_name_size);
    }
    else
    {
        for (int g = 0; g < KestrovaPresetTables::max_groups; ++g)
            std::snprintf(t.group_name[g], KestrovaPresetTables::group_name_size, "%d", g + 1);
        double tolerance = 0.0;
        v.le_f64(L.tolerance, tolerance);
        t.group_tolerance_db = tolerance;
    }

    int roomCount = 0;
    for (int i = 0; i < n; ++i)
    {
        const int s = i + 1;
        const auto index = static_cast<size_t>(i);
        const uint8_t* name = v.at(L.names + sample_name_field * index);
        // The first byte is the length and must be checked before the copy; 5 means that bytes 1
        // to 5 are the name.
        if (name[0] > max_sample_name)
            return false;
        std::memcpy(t.sample_name[s], name + 1, name[0]);
        t.sample_name[s][name[0]] = '\0';

        t.sample_length[s] = s32(v, L.lengths + 4 * index);
        t.sample_level[s] = static_cast<float>(s16(v, L.levels + 2 * index)) / 32768.0f;
        if (L.levels2 != 0)
            t.sample_level2[s] = static_cast<float>(s16(v, L.levels2 + 2 * index)) / 32768.0f;
        // Fields a version lacks get a neutral value: zone 1, group 0 and cleared flags.
        t.sample_zone[s] = L.zones != 0 ? static_cast<int8_t>(u8(v, L.zones + index)) : 1;
        t.sample_group[s] = L.groups != 0 ? s16(v, L.groups + 2 * index) : 0;
        t.sample_stereo[s] = u8(v, L.stereo + index);
        t.sample_bits[s] = u8(v, L.bits + index);
        t.sample_use_level2[s] = L.use_level2 != 0 ? u8(v, L.use_level2 + index) : 0;
        t.sample_file_rate[s] = s32(v, L.rates + 4 * index);
        t.sample_any_bank[s] = L.any_bank != 0 ? u8(v, L.any_bank + index) : 0;
        t.sample_disabled[s] = L.disabled != 0 ? u8(v, L.disabled + index) : 0;
        t.sample_bank[s] = L.banks != 0 ? u8(v, L.banks + index) : 0;

        // A negative length would turn into a huge size_t when the data size is computed below.
        if (t.sample_length[s] < 0 || !validRate(t.sample_file_rate[s]))
            return false;
        if (t.sample_bits[s] != 16 && t.sample_bits[s] != 24 && t.sample_bits[s] != 32)
            return false;

        if (L.is_room != 0)
        {
            t.sample_is_room[s] = u8(v, L.is_room + index);
            if (t.sample_is_room[s] > KestrovaPresetTables::max_rooms)
                return false;
            // Room numbers count from 1, with 0 for an ordinary sample, so the highest one seen
            // serves as the room count.
            roomCount = std::max<int>(roomCount, t.sample_is_room[s]);
            for (int r = 0; r < KestrovaPresetTables::max_rooms; ++r)
            {
                // Three entries per sample: the third sample's second room is 3 * 2 + 1 = 7.
                const size_t entry = 3 * index + static_cast<size_t>(r);
                t.sample_room_flags[s][r] = u8(v, L.room_flags + entry);
                t.sample_room_slots[s][r] = L.wide_room_slots ? s32(v, L.room_slots + 4 * entry)
                                                              : static_cast<int8_t>(u8(v, L.room_slots + entry));
                // Only flagged slots are checked, so the flag must be tested before a slot number
                // is used as an index.
                if (t.sample_room_flags[s][r] != 0
                    && (t.sample_room_slots[s][r] < 1 || t.sample_room_slots[s][r] > KestrovaPresetTables::max_slots))
                    return false;
            }
        }
    }

    if (L.room_names != 0)
    {
        t.room_count = static_cast<uint8_t>(roomCount);
        for (int r = 0; r < KestrovaPresetTables::max_rooms; ++r)
        {
            copyText(v.at(L.room_names + room_name_field * static_cast<size_t>(r)), room_name_field, t.room_name[r],
                     KestrovaPresetTables::room_name_size);
            float level = 0.0f;
            v.le_f32(L.room_levels + 4 * static_cast<size_t>(r), level);
            t.room_preset_level[r] = finiteOrZero(level);
            t.room_is_direct[r] = 0;
        }
        // These arrays count from 0, so index roomCount is the first one past the rooms in use.
        // Runs after the loop because it replaces the level just stored there.
        if (roomCount == 1 || roomCount == 2)
        {
            t.room_preset_level[roomCount] = 1.0f;
            t.room_is_direct[roomCount] = 1;
        }
    }

    if (!t.allocate_sample_lookup_table())
        return false;
    // One more than n, as slot 0 is unused.
    staged.analysis->resetReplacmentBuffers(static_cast<unsigned>(n + 1));

    size_t offset = L.header_size;
    for (int s = 1; s <= n; ++s)
    {
        const size_t width = t.sample_bits[s] / 8u;
        // sample_length counts stored values over all channels, so stereo needs no factor 2: 1000
        // values of 24 bits take 3000 bytes.
        const size_t bytesNeeded = static_cast<size_t>(t.sample_length[s]) * width;
        if (!v.has(offset, bytesNeeded))
            return false;
        SampleEncoding encoding;
        encoding.bits = t.sample_bits[s];
        // In this format 32 bits means float, never integer.
        encoding.is_float = encoding.bits == 32;
        encoding.big_endian = false;
        if (!readSampleData(staged, s, v.at(offset), t.sample_stereo[s] ? 2 : 1, encoding, engineRate))
            return false;
        // Disabled samples are read too, which keeps the offset in step with the data.
        offset += bytesNeeded;
    }
    calculate_sample_props(t, explicitGroups);
    return true;
}
