/*
 * Turns raw sample bytes of either byte order into interleaved stereo floats. The output is sized
 * with stereo_values_for, can be obtained from allocate_floats and is filled by decode_to_stereo,
 * which checks the encoding once and then converts value by value through decodeOne. Nothing here
 * throws or keeps state, so failure shows as a count of 0 or a null pointer.
 */
#include "sampler/SampleDecoding.h"

#include <cmath>
#include <cstring>
#include <new>

namespace
{
float decodeOne(const uint8_t* p, const SampleEncoding& e) noexcept
{
    uint8_t b[4] = {};
    const int n = e.bits / 8;
    // Bring the value into little-endian order.
    for (int i = 0; i < n; ++i)
        b[i] = e.big_endian ? p[n - 1 - i] : p[i];
    float value = 0.0f;
    switch (e.bits)
    {
        case 16:
        {
            const int16_t v = static_cast<int16_t>(b[0] | (b[1] << 8));
            value = static_cast<float>(v) / 32767.0f;
            break;
        }
        case 24:
        {
            int32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
            // Sign-extends 24 bits by hand: bytes FF FF FF form 16777215, and subtracting 16777216
            // gives -1.
            if (v & 0x800000)
                v -= 0x1000000;
            value = static_cast<float>(v) / 8388608.0f;
            break;
        }
        case 32:
        {
            const uint32_t raw = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8)
                                 | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
            if (e.is_float)
                std::memcpy(&value, &raw, sizeof value);
            else
                value = static_cast<float>(static_cast<double>(static_cast<int32_t>(raw)) / 2147483648.0);
            break;
        }
        default: break;
    }
    return std::isfinite(value) ? value : 0.0f;
}
}

size_t stereo_values_for(size_t values, int channels) noexcept
{
    if (channels <= 0)
        return 0;
    if (channels == 1)
        return 2 * values;
    // Division drops an unfinished last frame: 7 values in 3 channels are 2 frames, so 4 floats.
    return 2 * (values / static_cast<size_t>(channels));
}

size_t decode_to_stereo(const uint8_t* bytes, size_t values, int channels, const SampleEncoding& encoding,
                        float* out) noexcept
{
    // Must precede the decodeOne calls, whose 4-byte buffer a wider encoding would overrun.
    if (channels <= 0 || (encoding.bits != 16 && encoding.bits != 24 && encoding.bits != 32)
        || (encoding.is_float && encoding.bits != 32))
        return 0;
    const size_t width = static_cast<size_t>(encoding.bits / 8);
    if (channels == 1)
    {
        for (size_t i = 0; i < values; ++i)
        {
            const float v = decodeOne(bytes + i * width, encoding);
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        return 2 * values;
    }
    const size_t frames = values / static_cast<size_t>(channels);
    const size_t stride = width * static_cast<size_t>(channels);
    for (size_t f = 0; f < frames; ++f)
    {
        out[2 * f] = decodeOne(bytes + f * stride, encoding);
        out[2 * f + 1] = decodeOne(bytes + f * stride + width, encoding);
    }
    return 2 * frames;
}

std::unique_ptr<float[]> allocate_floats(size_t count) noexcept
{
    // The trailing () zeroes the array; a count of 0 still gets one element, so null means only
    // that the allocation failed.
    return std::unique_ptr<float[]>(new (std::nothrow) float[count > 0 ? count : 1]());
}
