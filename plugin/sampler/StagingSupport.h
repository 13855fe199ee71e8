#pragma once

#include <cstddef>
#include <cstdint>

#include "sampler/ByteView.h"
#include "sampler/PresetStaging.h"
#include "sampler/SampleDecoding.h"

// What the preset and sample readers share: reading one slot's sample data,
// the accepted rates, RIFF and IFF chunks, and the one-sample preset of a
// WAV or AIFF file.
namespace staging
{
// Reads one slot's data from bytes (which hold exactly what the slot's
// length and bit depth say), converts it to interleaved stereo at the engine
// rate and analyses it. False refuses the whole load.
bool readSampleData(StagedPreset& staged, int slot, const uint8_t* bytes, int channels, const SampleEncoding& encoding,
                    int engineRate);

bool validRate(int64_t rate);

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
bool readChunk(const ByteView& v, size_t position, bool bigEndian, Chunk& chunk);

// Turns slot 1 of fresh tables into a one-sample preset.
void prepareSingleSample(KestrovaPresetTables& t);

// Reads the one sample of a WAV or AIFF file into slot 1 and builds the tables.
bool finishSingleSample(StagedPreset& staged, const uint8_t* data, size_t dataBytes, int channels,
                        const SampleEncoding& encoding, int64_t rate, int engineRate);
}
