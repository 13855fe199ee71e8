#include "sampler/PresetStaging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sampler/ByteView.h"
#include "sampler/FileRateBounds.h"
#include "sampler/SampleDecoding.h"
#include "sampler/SampleTables.h"
#include "sampler/SincResampler.h"

namespace
{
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
// the field is full.
void copyText(const uint8_t* field, size_t fieldSize, char* out, size_t outSize)
{
    size_t n = 0;
    while (n < fieldSize && n + 1 < outSize && field[n] != 0)
    {
        out[n] = static_cast<char>(field[n]);
        ++n;
    }
    out[n] = '\0';
}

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

// Converts one channel pair to the engine rate; false when the converter
// refuses the rates.
bool convertRate(std::unique_ptr<float[]>& data, int32_t& length, int fileRate, int engineRate)
{
    const size_t frames = static_cast<size_t>(length) / 2;
    std::vector<float> left(frames), right(frames), leftOut, rightOut;
    for (size_t f = 0; f < frames; ++f)
    {
        left[f] = data[2 * f];
        right[f] = data[2 * f + 1];
    }
    if (!resample_channel(left.data(), frames, fileRate, engineRate, leftOut)
        || !resample_channel(right.data(), frames, fileRate, engineRate, rightOut))
        return false;
    const size_t produced = std::min(leftOut.size(), rightOut.size());
    if (produced * 2 > static_cast<size_t>(INT32_MAX))
        return false;
    auto converted = allocate_floats(2 * produced);
    if (!converted)
    {
        // Out of memory: the slot stays silent and the load carries on.
        data.reset();
        length = 0;
        return true;
    }
    for (size_t f = 0; f < produced; ++f)
    {
        converted[2 * f] = leftOut[f];
        converted[2 * f + 1] = rightOut[f];
    }
    data = std::move(converted);
    length = static_cast<int32_t>(2 * produced);
    return true;
}

// Reads one slot's data from bytes (which hold exactly what the slot's
// length and bit depth say), converts it to interleaved stereo at the engine
// rate and analyses it. False refuses the whole load.
bool readSampleData(StagedPreset& staged, int slot, const uint8_t* bytes, int channels, const SampleEncoding& encoding,
                    int engineRate)
{
    KestrovaPresetTables& t = *staged.tables;
    std::printf("length:%d\n", t.sample_length[slot]);
    std::printf("bits:%d\n", t.sample_bits[slot]);
    std::printf("stereo:%d\n", t.sample_stereo[slot]);
    std::printf("sampling_rate:%d\n", t.sample_file_rate[slot]);

    const auto values = static_cast<size_t>(t.sample_length[slot]);
    const size_t floats = stereo_values_for(values, channels);
    if (floats > static_cast<size_t>(INT32_MAX))
        return false;
    const int64_t frames = static_cast<int64_t>(floats / 2);
    const int64_t converted = converted_length(frames, t.sample_file_rate[slot], engineRate);
    if (converted > max_sample_frames(engineRate) || !staged.budget.take(frames, converted))
        return false;
    auto data = allocate_floats(floats);
    t.sample_stereo[slot] = 1;
    if (!data)
    {
        t.sample_data[slot].reset();
        t.sample_length[slot] = 0;
        return true;
    }
    const size_t written = decode_to_stereo(bytes, values, channels, encoding, data.get());
    int32_t length = static_cast<int32_t>(written);
    if (t.sample_file_rate[slot] != engineRate && length > 0)
    {
        if (!convertRate(data, length, t.sample_file_rate[slot], engineRate))
            return false;
    }
    t.sample_data[slot] = std::move(data);
    t.sample_length[slot] = length;
    if (!t.sample_is_room[slot])
    {
        float level = 0.0f;
        int attack = 0;
        staged.analysis->analyse_sample(static_cast<unsigned>(slot), t.sample_data[slot].get(), length, level, attack);
        t.sample_level[slot] = level;
        t.sample_align_offset[slot] = attack;
    }
    return true;
}

bool validRate(int64_t rate)
{
    return is_accepted_file_rate(static_cast<double>(rate));
}

// One chunk of a RIFF file (little-endian sizes) or an IFF file (big-endian).
struct Chunk
{
    size_t body = 0;
    uint32_t size = 0;
    bool complete = false; // the whole body lies within the file

    // Bodies are padded to an even size.
    size_t next() const { return body + size + (size & 1u); }
};

// The header of the chunk at position; false when no header fits there.
bool readChunk(const ByteView& v, size_t position, bool bigEndian, Chunk& chunk)
{
    if (!v.has(position, 8))
        return false;
    chunk.size = 0;
    if (bigEndian)
        v.be32(position + 4, chunk.size);
    else
        v.le32(position + 4, chunk.size);
    chunk.body = position + 8;
    chunk.complete = v.has(chunk.body, chunk.size);
    return true;
}

// Turns slot 1 of fresh tables into a one-sample preset.
void prepareSingleSample(KestrovaPresetTables& t)
{
    t.sample_zone[1] = 1;
    t.sample_bank[1] = 0;
    t.sample_any_bank[1] = 0;
    t.sample_disabled[1] = 0;
    t.sample_is_room[1] = 0;
    for (int r = 0; r < KestrovaPresetTables::max_rooms; ++r)
    {
        t.sample_room_flags[1][r] = 0;
        t.sample_room_slots[1][r] = 0;
        t.room_preset_level[r] = 0.0f;
        t.room_is_direct[r] = 0;
    }
    t.room_count = 0;
    t.group_count = 1;
    t.group_level[1] = 1.0f;
    t.sample_group[1] = 1;
}

bool finishSingleSample(StagedPreset& staged, const uint8_t* data, size_t dataBytes, int channels,
                        const SampleEncoding& encoding, int64_t rate, int engineRate)
{
    KestrovaPresetTables& t = *staged.tables;
    const size_t width = static_cast<size_t>(encoding.bits / 8);
    size_t values = dataBytes / width;
    values -= values % static_cast<size_t>(channels); // whole frames only
    if (values > static_cast<size_t>(INT32_MAX) / 2)
        return false;
    t.sample_length[1] = static_cast<int32_t>(values);
    t.sample_bits[1] = static_cast<uint8_t>(encoding.bits);
    t.sample_stereo[1] = channels != 1 ? 1 : 0;
    t.sample_file_rate[1] = static_cast<int32_t>(rate);
    t.sample_count = 1;
    staged.analysis->resetReplacmentBuffers(2);
    if (!readSampleData(staged, 1, data, channels, encoding, engineRate))
        return false;
    // The only group is the nearest one within a level distance below 1.
    t.sample_group[1] = 1;
    if (!t.allocate_sample_lookup_table())
        return false;
    calculate_sample_props(t, true);
    return true;
}
}

StagedPreset::StagedPreset()
    : tables(std::make_unique<KestrovaPresetTables>()), analysis(std::make_unique<Cdrum_replace>())
{
}

StagedPreset::~StagedPreset() = default;

int64_t converted_length(int64_t frames, int64_t fileRate, int64_t engineRate)
{
    if (frames <= 0 || fileRate <= 0 || engineRate <= 0 || fileRate == engineRate)
        return std::max<int64_t>(frames, 0);
    return (frames * engineRate + fileRate - 1) / fileRate;
}

int64_t max_sample_frames(int engineRate)
{
    return static_cast<int64_t>(max_sample_seconds) * engineRate;
}

bool StagingBudget::take(int64_t read, int64_t converted) noexcept
{
    if (read < 0 || converted < 0 || read > max_preset_frames - frames_read
        || converted > max_preset_frames - frames_converted)
        return false;
    frames_read += read;
    frames_converted += converted;
    return true;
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
    const bool explicitGroups = L.version_minor >= 2;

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
        if (name[0] > max_sample_name)
            return false;
        std::memcpy(t.sample_name[s], name + 1, name[0]);
        t.sample_name[s][name[0]] = '\0';

        t.sample_length[s] = s32(v, L.lengths + 4 * index);
        t.sample_level[s] = static_cast<float>(s16(v, L.levels + 2 * index)) / 32768.0f;
        if (L.levels2 != 0)
            t.sample_level2[s] = static_cast<float>(s16(v, L.levels2 + 2 * index)) / 32768.0f;
        t.sample_zone[s] = L.zones != 0 ? static_cast<int8_t>(u8(v, L.zones + index)) : 1;
        t.sample_group[s] = L.groups != 0 ? s16(v, L.groups + 2 * index) : 0;
        t.sample_stereo[s] = u8(v, L.stereo + index);
        t.sample_bits[s] = u8(v, L.bits + index);
        t.sample_use_level2[s] = L.use_level2 != 0 ? u8(v, L.use_level2 + index) : 0;
        t.sample_file_rate[s] = s32(v, L.rates + 4 * index);
        t.sample_any_bank[s] = L.any_bank != 0 ? u8(v, L.any_bank + index) : 0;
        t.sample_disabled[s] = L.disabled != 0 ? u8(v, L.disabled + index) : 0;
        t.sample_bank[s] = L.banks != 0 ? u8(v, L.banks + index) : 0;

        if (t.sample_length[s] < 0 || !validRate(t.sample_file_rate[s]))
            return false;
        if (t.sample_bits[s] != 16 && t.sample_bits[s] != 24 && t.sample_bits[s] != 32)
            return false;

        if (L.is_room != 0)
        {
            t.sample_is_room[s] = u8(v, L.is_room + index);
            if (t.sample_is_room[s] > KestrovaPresetTables::max_rooms)
                return false;
            roomCount = std::max<int>(roomCount, t.sample_is_room[s]);
            for (int r = 0; r < KestrovaPresetTables::max_rooms; ++r)
            {
                const size_t entry = 3 * index + static_cast<size_t>(r);
                t.sample_room_flags[s][r] = u8(v, L.room_flags + entry);
                t.sample_room_slots[s][r] = L.wide_room_slots ? s32(v, L.room_slots + 4 * entry)
                                                              : static_cast<int8_t>(u8(v, L.room_slots + entry));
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
        if (roomCount == 1 || roomCount == 2)
        {
            t.room_preset_level[roomCount] = 1.0f;
            t.room_is_direct[roomCount] = 1;
        }
    }

    if (!t.allocate_sample_lookup_table())
        return false;
    staged.analysis->resetReplacmentBuffers(static_cast<unsigned>(n + 1));

    size_t offset = L.header_size;
    for (int s = 1; s <= n; ++s)
    {
        const size_t width = t.sample_bits[s] / 8u;
        const size_t bytesNeeded = static_cast<size_t>(t.sample_length[s]) * width;
        if (!v.has(offset, bytesNeeded))
            return false;
        SampleEncoding encoding;
        encoding.bits = t.sample_bits[s];
        encoding.is_float = encoding.bits == 32;
        encoding.big_endian = false;
        if (!readSampleData(staged, s, v.at(offset), t.sample_stereo[s] ? 2 : 1, encoding, engineRate))
            return false;
        offset += bytesNeeded;
    }
    calculate_sample_props(t, explicitGroups);
    return true;
}

bool stage_wav_sample(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged)
{
    const ByteView v(bytes, size);
    KestrovaPresetTables& t = *staged.tables;
    prepareSingleSample(t);
    if (!is_accepted_file_rate(engineRate) || !v.has(0, 12) || !v.tag(8, "WAVE"))
        return false;

    bool haveFormat = false;
    uint16_t formatTag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t dataOffset = 0, dataBytes = 0;
    bool haveData = false;
    Chunk chunk;
    for (size_t position = 12; !(haveFormat && haveData) && readChunk(v, position, false, chunk);
         position = chunk.next())
    {
        const size_t body = chunk.body;
        if (v.tag(position, "fmt "))
        {
            if (!chunk.complete || chunk.size < 16)
                return false;
            v.le16(body, formatTag);
            v.le16(body + 2, channels);
            v.le32(body + 4, rate);
            v.le16(body + 14, bits);
            if (formatTag == 0xFFFE && chunk.size >= 40)
                v.le16(body + 24, formatTag); // the sub-format's leading tag
            haveFormat = true;
        }
        else if (v.tag(position, "data"))
        {
            // A truncated or streamed file: take the values that are there.
            dataOffset = body;
            dataBytes = chunk.complete ? chunk.size : size - std::min(body, size);
            haveData = true;
        }
        else if (!chunk.complete)
            return false;
        if (!chunk.complete)
            break;
    }
    if (!haveFormat || !haveData || (channels != 1 && channels != 2) || (bits != 16 && bits != 24 && bits != 32)
        || !validRate(rate))
        return false;
    SampleEncoding encoding;
    encoding.bits = bits;
    encoding.big_endian = false;
    if (formatTag == 3)
        encoding.is_float = true;
    else if (formatTag != 1)
        return false;
    if (encoding.is_float && bits != 32)
        return false;
    return finishSingleSample(staged, v.at(dataOffset), dataBytes, channels, encoding, rate, engineRate);
}

namespace
{
// The integer value of an 80-bit extended float, rounded; 0 when it is not a
// positive value below 2^31.
int64_t extendedToRate(const uint8_t* p)
{
    const int exponent = ((p[0] & 0x7f) << 8 | p[1]) - 16383;
    if ((p[0] & 0x80) != 0 || exponent < 0 || exponent > 30)
        return 0;
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    const int shift = 63 - exponent;
    uint64_t value = mantissa >> shift;
    if ((mantissa >> (shift - 1)) & 1u)
        ++value;
    return static_cast<int64_t>(value);
}
}

bool stage_aiff_sample(const uint8_t* bytes, size_t size, int engineRate, StagedPreset& staged)
{
    const ByteView v(bytes, size);
    KestrovaPresetTables& t = *staged.tables;
    prepareSingleSample(t);
    if (!is_accepted_file_rate(engineRate) || !v.has(0, 12))
        return false;
    const bool compressed = v.tag(8, "AIFC");
    if (!compressed && !v.tag(8, "AIFF"))
        return false;

    bool haveCommon = false, haveData = false;
    uint16_t channels = 0, bits = 0;
    int64_t rate = 0;
    SampleEncoding encoding;
    encoding.big_endian = true;
    size_t dataOffset = 0, dataBytes = 0;
    Chunk chunk;
    for (size_t position = 12; !(haveCommon && haveData) && readChunk(v, position, true, chunk);
         position = chunk.next())
    {
        const size_t body = chunk.body;
        if (v.tag(position, "COMM"))
        {
            if (!chunk.complete || chunk.size < 18 || (compressed && chunk.size < 22))
                return false;
            v.be16(body, channels);
            v.be16(body + 6, bits);
            rate = extendedToRate(v.at(body + 8));
            if (compressed)
            {
                const size_t c = body + 18;
                if (v.tag(c, "NONE") || v.tag(c, "twos") || v.tag(c, "in24") || v.tag(c, "in32"))
                    encoding.big_endian = true;
                else if (v.tag(c, "sowt") || v.tag(c, "42ni"))
                    encoding.big_endian = false;
                else if (v.tag(c, "fl32") || v.tag(c, "FL32"))
                    encoding.is_float = true;
                else
                    return false;
            }
            haveCommon = true;
        }
        else if (v.tag(position, "SSND"))
        {
            uint32_t dataStart = 0;
            if (!v.be32(body, dataStart))
                return false;
            const size_t available = chunk.complete ? chunk.size : size - std::min(body, size);
            if (available < 8 || dataStart > available - 8)
                return false;
            dataOffset = body + 8 + dataStart;
            dataBytes = available - 8 - dataStart;
            haveData = true;
        }
        else if (!chunk.complete)
            return false;
        if (!chunk.complete)
            break;
    }
    if (!haveCommon || !haveData || channels < 1 || (bits != 16 && bits != 24 && bits != 32) || !validRate(rate))
        return false;
    if (encoding.is_float && bits != 32)
        return false;
    encoding.bits = bits;
    return finishSingleSample(staged, v.at(dataOffset), dataBytes, channels, encoding, rate, engineRate);
}
