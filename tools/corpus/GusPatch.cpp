/*
 * Decodes the first waveform of a patch file into floats from -1 up to just below 1. The whole
 * file is read into memory, its size and signature are checked, and then fields at fixed offsets
 * say how many data bytes follow and how to read them. Each check guards the reads after it, so
 * their order matters.
 */
#include "corpus/GusPatch.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace drumcorpus
{
namespace
{
// File header, instrument header and layer header come before the first
// waveform header.
constexpr std::size_t sampleCountOffset = 198;
constexpr std::size_t firstWaveformOffset = 239;
constexpr std::size_t waveformHeaderSize = 96;

constexpr std::uint8_t sixteenBit = 0x01;
constexpr std::uint8_t unsignedData = 0x02;

// Does no bounds check; callers make sure that at + size lies within the bytes. The bytes 0x44
// 0xAC give 0xAC44, or 44100.
std::uint32_t littleEndian(const std::vector<unsigned char>& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | bytes[at + (std::size_t) i];
    return value;
}
}

GusWaveform readGusPatch(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto fail = [&](const std::string& why) { return std::runtime_error(file.string() + ": " + why); };

    // The size test comes first, so the comparisons never read past a short file. Twelve bytes are
    // compared: eleven characters and the closing zero.
    if (bytes.size() < firstWaveformOffset + waveformHeaderSize
        || (std::memcmp(bytes.data(), "GF1PATCH110", 12) != 0 && std::memcmp(bytes.data(), "GF1PATCH100", 12) != 0))
        throw fail("not a GUS patch");
    if (bytes[sampleCountOffset] == 0)
        throw fail("patch holds no waveform");

    const std::size_t header = firstWaveformOffset;
    const std::size_t dataBytes = littleEndian(bytes, header + 8, 4);
    const int sampleRate = (int) littleEndian(bytes, header + 20, 2);
    const std::uint8_t modes = bytes[header + 55];
    const std::size_t data = header + waveformHeaderSize;
    if (sampleRate <= 0)
        throw fail("waveform has no sample rate");
    // The size test above keeps this subtraction from wrapping, and no sum with a huge dataBytes
    // can overflow.
    if (dataBytes > bytes.size() - data)
        throw fail("waveform cut short");

    GusWaveform waveform;
    waveform.sampleRate = sampleRate;
    const bool isUnsigned = (modes & unsignedData) != 0;
    if ((modes & sixteenBit) != 0)
    {
        // An odd last byte is dropped.
        waveform.samples.resize(dataBytes / 2);
        for (std::size_t i = 0; i < waveform.samples.size(); ++i)
        {
            auto word = (std::uint16_t) littleEndian(bytes, data + i * 2, 2);
            // Flipping the top bit turns offset values into signed ones: 0x8000 becomes 0, and
            // 0x0000 becomes -32768, which scales to -1.
            if (isUnsigned)
                word ^= 0x8000;
            waveform.samples[i] = (float) (std::int16_t) word / 32768.0f;
        }
    }
    else
    {
        waveform.samples.resize(dataBytes);
        for (std::size_t i = 0; i < dataBytes; ++i)
        {
            auto byte = bytes[data + i];
            // The same for bytes: 0x80 becomes 0 and 0xFF becomes 127, which scales to about
            // 0.992.
            if (isUnsigned)
                byte ^= 0x80;
            waveform.samples[i] = (float) (std::int8_t) byte / 128.0f;
        }
    }
    return waveform;
}
}
