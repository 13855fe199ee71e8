/*
 * Turns the sample bytes of a file into interleaved stereo floats at the engine's rate and stores
 * them in the tables of a StagedPreset. readSampleData does this for one slot: it checks the size
 * limits, decodes, converts the rate and measures level and attack. finishSingleSample wraps it
 * for files that hold one sample, which goes into slot 1. A false result refuses the file, whereas
 * a failed allocate_floats only leaves its slot without data.
 */
#include "sampler/PresetStaging.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "sampler/FileRateBounds.h"
#include "sampler/SampleTables.h"
#include "sampler/SincResampler.h"
#include "sampler/StagingSupport.h"

namespace
{
// Converts one channel pair to the engine rate; false when the converter
// refuses the rates.
bool convertRate(std::unique_ptr<float[]>& data, int32_t& length, int fileRate, int engineRate)
{
    // length counts interleaved values, two per frame.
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
    // Only frames that both channels have are kept, so the interleaving below reads neither vector
    // past its end.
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
}

namespace staging
{
// The caller fills in the slot's length, bits, stereo flag and file rate first. On entry the
// length counts the file's values over all channels; on success it counts stereo values at the
// engine rate. sample_file_rate keeps the file's rate.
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
    // Both limits are checked before the buffer is allocated. A sample that is too long by itself
    // is refused before it uses up any of the budget.
    if (converted > max_sample_frames(engineRate) || !staged.budget.take(frames, converted))
        return false;
    auto data = allocate_floats(floats);
    // The decoded buffer is stereo whatever the file held, so this replaces the flag printed
    // above.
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
    // Room samples are not measured, so their level and align offset stay as they were.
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

// Reads the 32-bit size that follows the four id bytes; the id is left to the caller. A chunk
// whose body runs past the end still returns true, with complete set to false.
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

// Sets up slot 1 as the only sample, in group 1 and without rooms. finishSingleSample does not
// call this, yet its readSampleData step depends on sample_is_room[1] being 0 to measure the
// sample.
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
    // Needs at least 8 bits, or the division below is by 0. For 16-bit stereo, 1003 bytes give 501
    // values, cut to 500, which is 250 frames.
    const size_t width = static_cast<size_t>(encoding.bits / 8);
    size_t values = dataBytes / width;
    values -= values % static_cast<size_t>(channels); // whole frames only
    // Half the 32-bit range, because a mono sample doubles its values when it becomes stereo.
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

// Rounds up: 1000 frames from 44100 to 48000 are 1088.4, so 1089. With equal rates or a rate of 0
// or less, the frame count comes back unchanged, and a negative count becomes 0.
int64_t converted_length(int64_t frames, int64_t fileRate, int64_t engineRate)
{
    if (frames <= 0 || fileRate <= 0 || engineRate <= 0 || fileRate == engineRate)
        return std::max<int64_t>(frames, 0);
    return (frames * engineRate + fileRate - 1) / fileRate;
}

int64_t max_sample_frames(int engineRate)
{
    // Widened before multiplying so that the product is computed in 64 bits.
    return static_cast<int64_t>(max_sample_seconds) * engineRate;
}

// Takes both amounts or neither, so a refused sample leaves the counters as they were. Subtracting
// from the limit instead of adding to the counter keeps a huge request from overflowing.
bool StagingBudget::take(int64_t read, int64_t converted) noexcept
{
    if (read < 0 || converted < 0 || read > max_preset_frames - frames_read
        || converted > max_preset_frames - frames_converted)
        return false;
    frames_read += read;
    frames_converted += converted;
    return true;
}
