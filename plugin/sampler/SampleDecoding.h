#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// How stored sample values are encoded.
struct SampleEncoding
{
    int bits = 16;         // 16, 24 or 32
    bool is_float = false; // 32-bit IEEE float instead of integer
    bool big_endian = false;
};

// Decodes `values` stored values from bytes (which must hold values × bits/8
// bytes) into interleaved stereo floats: a mono source (channels == 1) is
// copied to both sides; with more than two channels the first two are kept.
// Non-finite values become 0. Returns the number of floats written (2 ×
// frames) or 0 when the encoding is not one of the above. out must hold
// stereo_values_for(values, channels) floats.
size_t decode_to_stereo(const uint8_t* bytes, size_t values, int channels, const SampleEncoding& encoding,
                        float* out) noexcept;

// Number of floats decode_to_stereo writes.
size_t stereo_values_for(size_t values, int channels) noexcept;

// Allocates a zeroed float buffer, or returns null when memory runs out.
std::unique_ptr<float[]> allocate_floats(size_t count) noexcept;
