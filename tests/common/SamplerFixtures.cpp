/*
 * Builds preset, WAV and AIFF files in memory from spec structs, along with the signals that fill
 * them. A preset starts as a zeroed header whose field offsets come from a table chosen by minor
 * version, and the sample data is appended after it. The WAV and AIFF builders assemble chunks and
 * fill in the outer size last, once the length is known. All three formats encode samples through
 * put_sample, so scaling and rounding agree between them.
 */
#include "common/SamplerFixtures.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace sampler_fixtures
{
namespace
{
// Byte offsets of the header fields. For the optional fields that make_vek tests first, zero means
// the version lacks them. The gaps between tables set how many samples fit: (1946 - 1754) / 4 = 48
// lengths in minors 0 and 1, (27746 - 26210) / 4 = 384 in the rest. A spec must stay within that,
// as entries are placed by index alone.
struct Layout
{
    size_t header, count, names, lengths, levels, levels2, zones, groups, stereo, bits, use_level2, rates, tolerance,
        any_bank, disabled, banks, is_room, room_flags, room_slots, room_names, room_levels;
    bool wide_count, wide_room_slots;
};

// The initialisers are positional, so each row must follow the declaration order of Layout.
Layout layout(int minor)
{
    switch (minor)
    {
        case 0:
            return { 2893, 264, 265, 1754, 1946, 2042, 0, 0, 2186, 2234,  2539, 2590,
                     2786, 0,   0,   0,    0,    0,    0, 0, 0,    false, false };
        case 1:
            return { 5184, 366,  367,  1856, 2048, 2144, 2240, 0, 2288, 2336,  2641, 2692,
                     2888, 2896, 2944, 0,    0,    0,    0,    0, 0,    false, false };
        case 4:
            return { 39379, 366,   14306, 26210, 27746, 0,     28514, 28898, 33506, 33890, 0,    29666,
                     0,     31202, 31586, 31970, 36579, 36964, 38116, 39271, 39367, true,  false };
        // Equal to minor 4 up to room_slots. Slots take four bytes here instead of one, which
        // moves room_names, room_levels and the end of the header up by 3465.
        case 5:
            return { 42844, 366,   14306, 26210, 27746, 0,     28514, 28898, 33506, 33890, 0,   29666,
                     0,     31202, 31586, 31970, 36579, 36964, 38116, 42736, 42832, true,  true };
        // Any other minor gets this layout. Its header ends at 36579, where minors 4 and 5 put
        // is_room, so no room data is written.
        default:
            return { 36579, 366,   14306, 26210, 27746, 0, 28514, 28898, 33506, 33890, 0,    29666,
                     0,     31202, 31586, 31970, 0,     0, 0,     0,     0,     true,  false };
    }
}

// Overwrites in place, so the buffer must already reach at + 1. Only the low 16 bits are kept: 300
// is 0x012C and is stored as 2C 01.
void le16(Bytes& b, size_t at, int v)
{
    b[at] = static_cast<uint8_t>(v & 0xff);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xff);
}

void le32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>((v >> (8 * i)) & 0xff);
}

// Stores the bit pattern, not a converted number: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
void f32(Bytes& b, size_t at, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    le32(b, at, bits);
}

// Takes exactly four characters and no terminator, so shorter tags need padding, as in "fmt ".
void appendTag(Bytes& b, const char* tag)
{
    b.insert(b.end(), tag, tag + 4);
}

void appendLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xff));
}

void appendLe16(Bytes& b, int v)
{
    b.push_back(static_cast<uint8_t>(v & 0xff));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}

void appendBe32(Bytes& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xff));
}

void appendBe16(Bytes& b, int v)
{
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
    b.push_back(static_cast<uint8_t>(v & 0xff));
}

// Writes the rate as the big-endian 80-bit extended float that AIFF uses. For 44100 the top bit is
// 2^15, so the exponent is 15 + 16383 = 0x400E and the bytes are 40 0E AC 44 followed by six
// zeros. The rate must be positive, because zero has no bit to shift up to the top.
void appendExtended(Bytes& b, int rate)
{
    int exponent = 0;
    uint64_t mantissa = static_cast<uint64_t>(rate);
    // This format stores the leading 1 explicitly, so the mantissa is shifted until that bit sits
    // at bit 63.
    while (!(mantissa & (uint64_t(1) << 63)))
        mantissa <<= 1;
    for (uint64_t r = static_cast<uint64_t>(rate); r > 1; r >>= 1)
        ++exponent;
    const int e = exponent + 16383;
    b.push_back(static_cast<uint8_t>((e >> 8) & 0x7f));
    b.push_back(static_cast<uint8_t>(e & 0xff));
    for (int i = 7; i >= 0; --i)
        b.push_back(static_cast<uint8_t>((mantissa >> (8 * i)) & 0xff));
}
}

size_t vek_header_size(int minor)
{
    return layout(minor).header;
}
size_t vek_count_offset(int minor)
{
    return layout(minor).count;
}

// Appends one sample of bits / 8 bytes, at most four. Float input is written as its raw bits
// without clamping; integers are clamped to -1..1 first.
void put_sample(Bytes& out, float value, int bits, bool isFloat, bool bigEndian)
{
    uint8_t raw[4] = {};
    int width = bits / 8;
    if (isFloat)
    {
        uint32_t u;
        std::memcpy(&u, &value, 4);
        for (int i = 0; i < 4; ++i)
            raw[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xff);
    }
    else
    {
        int64_t v = 0;
        const double clamped = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(value)));
        // 16-bit scales by 32767, so both ends fit: -1.0 gives -32767. The wider depths scale by a
        // power of two and need the upper cap: at 24 bits 1.0 would be 8388608, one more than
        // fits, and becomes 8388607.
        if (bits == 16)
            v = std::lround(clamped * 32767.0);
        else if (bits == 24)
            v = std::lround(std::fmin(clamped * 8388608.0, 8388607.0));
        else
            v = std::llround(std::fmin(clamped * 2147483648.0, 2147483647.0));
        const auto u = static_cast<uint64_t>(v);
        for (int i = 0; i < width; ++i)
            raw[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xff);
    }
    // The raw bytes are in little-endian order, so big-endian output reads the used ones
    // backwards.
    for (int i = 0; i < width; ++i)
        out.push_back(raw[bigEndian ? width - 1 - i : i]);
}

// Header fields that the spec or version does not set stay zero from the initial fill. The
// per-sample fields are parallel tables indexed by sample number, and the sample data follows in
// that same order.
Bytes make_vek(const PresetSpec& spec)
{
    const Layout L = layout(spec.minor);
    Bytes b(L.header, 0);
    const std::string magic = "Vek_v3." + std::to_string(spec.minor);
    // Eight bytes are the seven of "Vek_v3." plus one digit, so the minor version must be a single
    // digit.
    std::memcpy(b.data(), magic.data(), 8);
    const size_t n = spec.samples.size();
    if (L.wide_count)
    {
        le16(b, L.count, static_cast<int>(n));
        le16(b, 368, static_cast<int>(spec.group_levels.size()));
        for (size_t g = 0; g < spec.group_levels.size(); ++g)
            f32(b, 370 + 4 * g, spec.group_levels[g]);
        // Sixteen 31-byte slots fill 13810 up to 14306, where the sample names begin. Copying at
        // most 30 characters leaves a zero at the end of each slot.
        for (size_t g = 0; g < spec.group_names.size() && g < 16; ++g)
            std::memcpy(b.data() + 13810 + 31 * g, spec.group_names[g].data(),
                        std::min<size_t>(30, spec.group_names[g].size()));
    }
    else
    {
        b[L.count] = static_cast<uint8_t>(n);
        // The local variable fixes the width at the eight bytes copied next.
        double tolerance = spec.tolerance_db;
        std::memcpy(b.data() + L.tolerance, &tolerance, 8);
    }
    for (size_t i = 0; i < n; ++i)
    {
        const SampleSpec& s = spec.samples[i];
        // The length byte holds the full length up to 255, while the slot has room for 30
        // characters: a name of 40 is stored as length 40 with 30 characters.
        const size_t nameLength = std::min<size_t>(s.name.size(), 255);
        b[L.names + 31 * i] = static_cast<uint8_t>(nameLength);
        std::memcpy(b.data() + L.names + 31 * i + 1, s.name.data(), std::min<size_t>(nameLength, 30));
        // This counts values, not frames, so 100 frames of interleaved stereo are stored as 200.
        le32(b, L.lengths + 4 * i, static_cast<uint32_t>(s.values.size()));
        // Levels are fixed point with 32768 as unity: 0.25 is stored as 8192 and 1.0 as 0x8000.
        le16(b, L.levels + 2 * i, static_cast<int>(std::lround(s.level * 32768.0f)) & 0xffff);
        if (L.levels2)
            le16(b, L.levels2 + 2 * i, static_cast<int>(std::lround(s.level2 * 32768.0f)) & 0xffff);
        if (L.zones)
            b[L.zones + i] = static_cast<uint8_t>(s.zone);
        if (L.groups)
            le16(b, L.groups + 2 * i, s.group);
        b[L.stereo + i] = s.stereo ? 1 : 0;
        b[L.bits + i] = static_cast<uint8_t>(s.bits);
        if (L.use_level2)
            b[L.use_level2 + i] = static_cast<uint8_t>(s.use_level2);
        le32(b, L.rates + 4 * i, static_cast<uint32_t>(s.rate));
        if (L.any_bank)
            b[L.any_bank + i] = static_cast<uint8_t>(s.any_bank);
        if (L.disabled)
            b[L.disabled + i] = static_cast<uint8_t>(s.disabled);
        if (L.banks)
            b[L.banks + i] = static_cast<uint8_t>(s.bank);
        if (L.is_room)
        {
            b[L.is_room + i] = static_cast<uint8_t>(s.is_room);
            // Each sample owns three consecutive entries. Sample 2 with r = 1 is entry 7, at byte
            // 28 of the wide slot table or byte 7 of the narrow one.
            for (size_t r = 0; r < 3; ++r)
            {
                b[L.room_flags + 3 * i + r] = static_cast<uint8_t>(s.room_flags[r]);
                if (L.wide_room_slots)
                    le32(b, L.room_slots + 4 * (3 * i + r), static_cast<uint32_t>(s.room_slots[r]));
                else
                    b[L.room_slots + 3 * i + r] = static_cast<uint8_t>(s.room_slots[r]);
            }
        }
    }
    if (L.room_names)
    {
        for (size_t r = 0; r < spec.room_names.size() && r < 3; ++r)
            std::memcpy(b.data() + L.room_names + 32 * r, spec.room_names[r].data(),
                        std::min<size_t>(31, spec.room_names[r].size()));
        for (size_t r = 0; r < 3; ++r)
            f32(b, L.room_levels + 4 * r, spec.room_levels[r]);
    }
    // Samples follow the header without padding or markers, so their positions depend on the
    // lengths and bit depths written above. A depth of 32 means float.
    for (const SampleSpec& s : spec.samples)
        for (float v : s.values)
            put_sample(b, v, s.bits, s.bits == 32, false);
    return b;
}

// The format and data bodies are built first, so that either can be placed ahead of the other.
Bytes make_wav(const WavSpec& spec)
{
    Bytes fmt;
    appendLe16(fmt, spec.format_tag);
    appendLe16(fmt, spec.channels);
    appendLe32(fmt, static_cast<uint32_t>(spec.rate));
    // Bytes per second: 44100 Hz, two channels and 16 bits give 176400.
    appendLe32(fmt, static_cast<uint32_t>(spec.rate * spec.channels * spec.bits / 8));
    appendLe16(fmt, spec.channels * spec.bits / 8);
    appendLe16(fmt, spec.bits);
    // The extensible format adds 22 bytes: valid bits (2), speaker mask (4) and a 16-byte GUID
    // whose first two bytes are the sub-format. Mask 4 is front centre, 3 is front left and right.
    if (spec.format_tag == 0xFFFE)
    {
        appendLe16(fmt, 22);
        appendLe16(fmt, spec.bits);
        appendLe32(fmt, spec.channels == 1 ? 4 : 3);
        appendLe16(fmt, spec.sub_format);
        const uint8_t guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        fmt.insert(fmt.end(), guidTail, guidTail + 14);
    }
    Bytes data;
    const bool isFloat = spec.format_tag == 3 || (spec.format_tag == 0xFFFE && spec.sub_format == 3);
    for (float v : spec.values)
        put_sample(data, v, spec.bits, isFloat, false);

    Bytes out;
    appendTag(out, "RIFF");
    appendLe32(out, 0);
    appendTag(out, "WAVE");
    if (spec.odd_chunk_first)
    {
        // Three bytes make the chunk odd, so a reader must skip a pad byte that the size does not
        // count.
        appendTag(out, "LIST");
        appendLe32(out, 3);
        out.push_back('a');
        out.push_back('b');
        out.push_back('c');
        out.push_back(0); // pad byte
    }
    auto addChunk = [&out](const char* id, const Bytes& body) {
        appendTag(out, id);
        appendLe32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1u)
            out.push_back(0);
    };
    if (spec.data_before_format)
    {
        addChunk("data", data);
        addChunk("fmt ", fmt);
    }
    else
    {
        addChunk("fmt ", fmt);
        addChunk("data", data);
    }
    // The RIFF size leaves out the tag and the size field itself, hence the 8.
    le32(out, 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

// Compression matters only for the AIFC form. Plain AIFF is written as big-endian integers; in
// AIFC, "sowt" selects little-endian and "fl32" or "FL32" selects float.
Bytes make_aiff(const AiffSpec& spec)
{
    const bool aifc = spec.form == "AIFC";
    const bool isFloat = aifc && (spec.compression == "fl32" || spec.compression == "FL32");
    const bool little = aifc && spec.compression == "sowt";
    Bytes comm;
    appendBe16(comm, spec.channels);
    // This field counts frames, so six stereo values give 3. The lower bound of 1 avoids dividing
    // by zero.
    appendBe32(comm, static_cast<uint32_t>(spec.values.size() / static_cast<size_t>(std::max(spec.channels, 1))));
    appendBe16(comm, spec.bits);
    appendExtended(comm, spec.rate);
    if (aifc)
    {
        appendTag(comm, spec.compression.c_str());
        comm.push_back(0); // empty Pascal string, padded
        comm.push_back(0);
    }
    Bytes ssnd;
    // Offset and block size are both zero, so the samples start right after these eight bytes.
    appendBe32(ssnd, 0);
    appendBe32(ssnd, 0);
    for (float v : spec.values)
        put_sample(ssnd, v, spec.bits, isFloat, !little);

    Bytes out;
    appendTag(out, "FORM");
    appendBe32(out, 0);
    appendTag(out, spec.form.c_str());
    auto addChunk = [&out](const char* id, const Bytes& body) {
        appendTag(out, id);
        appendBe32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() & 1u)
            out.push_back(0);
    };
    // The five-byte body makes addChunk append a pad byte, so the next chunk starts on an even
    // offset.
    if (spec.odd_chunk_first)
        addChunk("NAME", Bytes { 'k', 'i', 'c', 'k', '!' });
    addChunk("COMM", comm);
    addChunk("SSND", ssnd);
    const auto formSize = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>((formSize >> (8 * (3 - i))) & 0xff);
    return out;
}

// The same seed gives the same signal, because the generator relies only on 32-bit unsigned
// wrap-around. The first frame has the full peak and each later one is scaled down by
// decayPerFrame.
std::vector<float> decaying_noise(int frames, float peak, float decayPerFrame, unsigned seed)
{
    std::vector<float> out(static_cast<size_t>(frames));
    uint32_t state = seed * 2654435761u + 1u;
    float envelope = peak;
    for (int i = 0; i < frames; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; dividing by 2^23 and subtracting 1 maps them to -1
        // up to just below 1.
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        out[static_cast<size_t>(i)] = envelope * noise;
        envelope *= decayPerFrame;
    }
    return out;
}

// A position outside the buffer gives plain silence.
std::vector<float> click(int frames, int at, float peak)
{
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    if (at >= 0 && at < frames)
        out[static_cast<size_t>(at)] = peak;
    return out;
}

std::string write_file(const std::string& folder, const std::string& name, const Bytes& bytes)
{
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Writes eight 24-bit stereo samples in groups 1, 2, 3, 4, 1, 2, 3, 4. Each has its own seed, so
// their noise differs, and the second channel is the first at 0.8. With 100 frames a sample takes
// 100 * 2 * 3 = 600 bytes.
std::string write_noise_preset(const std::string& folder, const std::string& name, int frames, float decayPerFrame)
{
    PresetSpec spec;
    spec.minor = 5;
    spec.group_levels = { 0.25f, 0.5f, 0.75f, 1.0f };
    for (int i = 0; i < 8; ++i)
    {
        SampleSpec s;
        s.stereo = true;
        s.bits = 24;
        s.group = 1 + i % 4;
        for (float v : decaying_noise(frames, 0.9f, decayPerFrame, (unsigned) i + 1))
        {
            s.values.push_back(v);
            s.values.push_back(0.8f * v);
        }
        spec.samples.push_back(s);
    }
    return write_file(folder, name, make_vek(spec));
}
}
