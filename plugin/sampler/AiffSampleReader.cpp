/*
 * Walks the chunks of an AIFF or AIFF-C image until it has both the format (COMM) and the sample
 * data (SSND), in whichever order they come. The format gives channels, bit depth, rate and byte
 * order; the data chunk gives a byte range. Only when all of these pass the checks does
 * finishSingleSample receive them.
 */
#include "sampler/PresetStaging.h"

#include <algorithm>

#include "sampler/ByteView.h"
#include "sampler/FileRateBounds.h"
#include "sampler/StagingSupport.h"

// One AIFF or AIFF-C sample as a one-sample preset.

using namespace staging;

namespace
{
// The integer value of an 80-bit extended float, rounded; 0 when it is not a
// positive value below 2^31.
int64_t extendedToRate(const uint8_t* p)
{
    // The exponent bias is 16383. For 44100 the stored exponent is 0x400E, so this yields 15, and
    // the top 16 mantissa bits, 0xAC44, are the rate itself.
    const int exponent = ((p[0] & 0x7f) << 8 | p[1]) - 16383;
    if ((p[0] & 0x80) != 0 || exponent < 0 || exponent > 30)
        return 0;
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | p[2 + i];
    // An exponent of 0 to 30 keeps the shift between 33 and 63, so both shifts below are defined.
    // The last bit shifted out decides the rounding.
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
            // The fixed fields take 18 bytes: channels, frame count, bits and the 10-byte rate.
            // AIFF-C adds a four-byte compression type. This check is why the reads below can
            // ignore their results.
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
            // A data chunk cut off by the end of the file still counts, with whatever bytes
            // remain. Taking the smaller of body and size keeps the subtraction from wrapping.
            const size_t available = chunk.complete ? chunk.size : size - std::min(body, size);
            // Eight bytes of offset and block size precede the samples. With 108 bytes available
            // and an offset of 4, the samples start at body + 12 and span 96 bytes. Testing for 8
            // first keeps available - 8 from wrapping.
            if (available < 8 || dataStart > available - 8)
                return false;
            dataOffset = body + 8 + dataStart;
            dataBytes = available - 8 - dataStart;
            haveData = true;
        }
        else if (!chunk.complete)
            return false;
        // Nothing can follow a truncated chunk, so the walk ends and the test below decides.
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
