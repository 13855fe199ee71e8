/*
 * Walks the chunks of a WAVE file held in memory, collects the format fields and the place of the
 * sample data, then passes both to finishSingleSample, whose result is returned. The tables in
 * staged are prepared before the first check, so a refused file has changed them too.
 */
#include "sampler/PresetStaging.h"

#include <algorithm>

#include "sampler/ByteView.h"
#include "sampler/FileRateBounds.h"
#include "sampler/StagingSupport.h"

// One WAV sample (16, 24 or 32-bit integer, or 32-bit float; mono or stereo)
// as a one-sample preset.

using namespace staging;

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
    // Starts behind the 12-byte file header and stops once both chunks are known, in either order,
    // so whatever follows them is not read.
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
            // An extensible header has 16 + 2 + 22 = 40 bytes and names its real encoding at
            // offset 24. Unless it replaced 0xFFFE, the tag check below would refuse the file.
            if (formatTag == 0xFFFE && chunk.size >= 40)
                v.le16(body + 24, formatTag); // the sub-format's leading tag
            haveFormat = true;
        }
        else if (v.tag(position, "data"))
        {
            // A truncated or streamed file: take the values that are there.
            dataOffset = body;
            // With the body at 44 in a 1044-byte file, a declared size of 4000 gives 1000 bytes.
            // The min keeps the subtraction from wrapping when the body starts past the end.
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
