/*
 * Wraps a pointer and a length and decodes integers, floats and four-character tags at given
 * offsets in either byte order. The decoding reads go through has before they touch a byte, and on
 * failure they return false and leave the output as it was. The view does not own the bytes, so
 * they must outlive it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bounds-checked reads from a file image. Every read states the offset it
// needs; a read past the end fails instead of touching memory.
class ByteView
{
public:
    // A null pointer gets length 0, so reads of one byte or more fail.
    ByteView(const uint8_t* bytes, size_t size) : data(bytes), length(bytes != nullptr ? size : 0) {}

    size_t size() const noexcept { return length; }
    // This one is unchecked: the caller must have established the range, for instance with has.
    const uint8_t* at(size_t offset) const noexcept { return data + offset; }

    // Subtracting rather than adding avoids overflow with huge counts. With a length of 10, offset
    // 8 and count 4, 4 <= 2 fails.
    bool has(size_t offset, size_t count) const noexcept { return offset <= length && count <= length - offset; }

    bool u8(size_t offset, uint8_t& out) const noexcept
    {
        if (!has(offset, 1))
            return false;
        out = data[offset];
        return true;
    }

    bool le16(size_t offset, uint16_t& out) const noexcept
    {
        if (!has(offset, 2))
            return false;
        out = static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
        return true;
    }

    bool le32(size_t offset, uint32_t& out) const noexcept
    {
        if (!has(offset, 4))
            return false;
        // Each byte is widened to unsigned before the shift, because a promoted int shifted by 24
        // could reach the sign bit.
        out = static_cast<uint32_t>(data[offset]) | (static_cast<uint32_t>(data[offset + 1]) << 8)
              | (static_cast<uint32_t>(data[offset + 2]) << 16) | (static_cast<uint32_t>(data[offset + 3]) << 24);
        return true;
    }

    bool be16(size_t offset, uint16_t& out) const noexcept
    {
        if (!has(offset, 2))
            return false;
        out = static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
        return true;
    }

    bool be32(size_t offset, uint32_t& out) const noexcept
    {
        if (!has(offset, 4))
            return false;
        out = (static_cast<uint32_t>(data[offset]) << 24) | (static_cast<uint32_t>(data[offset + 1]) << 16)
              | (static_cast<uint32_t>(data[offset + 2]) << 8) | static_cast<uint32_t>(data[offset + 3]);
        return true;
    }

    bool le_f32(size_t offset, float& out) const noexcept
    {
        uint32_t bits = 0;
        if (!le32(offset, bits))
            return false;
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }

    bool le_f64(size_t offset, double& out) const noexcept
    {
        uint32_t low = 0;
        uint32_t high = 0;
        // The second read runs only after the first succeeded, so offset + 4 cannot wrap.
        if (!le32(offset, low) || !le32(offset + 4, high))
            return false;
        const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }

    bool tag(size_t offset, const char* fourcc) const noexcept
    {
        return has(offset, 4) && std::memcmp(data + offset, fourcc, 4) == 0;
    }

private:
    const uint8_t* data;
    size_t length;
};
