/*
 * Indexes a zip archive held in memory and hands out its records by name. The constructor finds
 * the end record, switches to the zip64 one where present, then walks the central directory and
 * checks each entry against the archive's bounds. Only after that does it open PyTorch's stream
 * reader on the same bytes, which does the actual extraction. Lookups use the index built here,
 * and a read compares sizes with it before calling the reader.
 */
#include "models/common/CheckpointArchive.h"

#include <caffe2/serialize/inline_container.h>
#include <caffe2/serialize/read_adapter_interface.h>

#include <algorithm>
#include <cstring>

#include "models/common/CheckpointUnpickler.h"

namespace pexora
{
namespace
{
// Zip signatures as little-endian numbers: 0x04034b50 is stored as the bytes 50 4b 03 04.
constexpr uint32_t endOfDirectory = 0x06054b50;
constexpr uint32_t zip64EndOfDirectory = 0x06064b50;
constexpr uint32_t zip64Locator = 0x07064b50;
constexpr uint32_t directoryEntry = 0x02014b50;
constexpr uint32_t localHeader = 0x04034b50;
constexpr size_t endOfDirectorySize = 22;
constexpr size_t maxRecords = size_t(1) << 20;

// Lets the stream reader read the bytes in place.
class BytesReader final : public caffe2::serialize::ReadAdapterInterface
{
public:
    explicit BytesReader(const std::string& bytes_) : bytes(bytes_) {}
    size_t size() const override { return bytes.size(); }
    size_t read(uint64_t pos, void* buf, size_t n, const char*) const override
    {
        // A read at or past the end gives 0 bytes, and one that crosses the end is shortened, so
        // the copy stays inside the string.
        if (pos >= bytes.size())
            return 0;
        const auto count = std::min<size_t>(n, bytes.size() - pos);
        std::memcpy(buf, bytes.data() + pos, count);
        return count;
    }

private:
    const std::string& bytes;
};

// Reads an n-byte little-endian number, n being at most 8: the bytes 50 4b give 0x4b50.
uint64_t little(const std::string& bytes, uint64_t at, int n)
{
    // Compares by subtraction, because at + n could wrap around for an offset taken from the
    // archive.
    if (at > bytes.size() || bytes.size() - at < static_cast<uint64_t>(n))
        throw CheckpointError("truncated zip directory");
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return v;
}

// Sizes a zip64 extra field holds for the fields set to all ones, in order.
void readZip64Extra(const std::string& bytes, uint64_t at, uint64_t end, CheckpointArchive::Record& r)
{
    while (at + 4 <= end)
    {
        const auto id = little(bytes, at, 2);
        const auto length = little(bytes, at + 2, 2);
        if (at + 4 + length > end)
            throw CheckpointError("malformed zip directory entry");
        if (id == 1)
        {
            uint64_t field = at + 4;
            const uint64_t fieldEnd = field + length;
            // The extra field holds only the values that were all ones, so their order decides
            // which is which. When size and headerOffset are all ones but stored is not, the first
            // 8 bytes are size and the next 8 headerOffset.
            for (uint64_t* value : { &r.size, &r.stored, &r.headerOffset })
                if (*value == 0xffffffffu)
                {
                    if (field + 8 > fieldEnd)
                        throw CheckpointError("malformed zip64 sizes");
                    *value = little(bytes, field, 8);
                    field += 8;
                }
        }
        at += 4 + length;
    }
}
}

CheckpointArchive::CheckpointArchive(const std::string& bytes_) : bytes(bytes_)
{
    if (bytes.size() < endOfDirectorySize)
        throw CheckpointError("not a zip archive");
    // The end record sits in the last 64 KB (its comment is at most that long).
    const uint64_t lowest = bytes.size() > 65535 + endOfDirectorySize ? bytes.size() - 65535 - endOfDirectorySize : 0;
    uint64_t end = bytes.size() - endOfDirectorySize;
    while (little(bytes, end, 4) != endOfDirectory)
    {
        // Tested before the decrement, so the search can't step below zero in a short archive. For
        // 100000 bytes it runs from 99978 down to 34443.
        if (end == lowest)
            throw CheckpointError("not a zip archive");
        --end;
    }
    uint64_t count = little(bytes, end + 10, 2);
    uint64_t directorySize = little(bytes, end + 12, 4);
    uint64_t directoryAt = little(bytes, end + 16, 4);
    // The zip64 locator is 20 bytes long and sits directly before the end record. Its 8-byte value
    // at offset 8 is the position of the zip64 end record, whose wider fields replace the three
    // read above.
    if (end >= 20 && little(bytes, end - 20, 4) == zip64Locator)
    {
        const auto at = little(bytes, end - 20 + 8, 8);
        if (little(bytes, at, 4) != zip64EndOfDirectory)
            throw CheckpointError("malformed zip64 directory");
        count = little(bytes, at + 32, 8);
        directorySize = little(bytes, at + 40, 8);
        directoryAt = little(bytes, at + 48, 8);
    }
    if (count > maxRecords || directoryAt > bytes.size() || directorySize > bytes.size() - directoryAt)
        throw CheckpointError("malformed zip directory");
    uint64_t at = directoryAt;
    for (uint64_t i = 0; i < count; ++i)
    {
        if (little(bytes, at, 4) != directoryEntry)
            throw CheckpointError("malformed zip directory entry");
        Record r;
        r.method = static_cast<uint16_t>(little(bytes, at + 10, 2));
        r.stored = little(bytes, at + 20, 4);
        r.size = little(bytes, at + 24, 4);
        const auto nameLength = little(bytes, at + 28, 2);
        const auto extraLength = little(bytes, at + 30, 2);
        const auto commentLength = little(bytes, at + 32, 2);
        r.headerOffset = little(bytes, at + 42, 4);
        const uint64_t nameAt = at + 46;
        if (nameAt + nameLength > bytes.size())
            throw CheckpointError("malformed zip directory entry");
        std::string name = bytes.substr(nameAt, nameLength);
        // Must come before the checks below, which need the real 64-bit sizes and offset.
        readZip64Extra(bytes, nameAt + nameLength, nameAt + nameLength + extraLength, r);
        at = nameAt + nameLength + extraLength + commentLength;
        if (r.method != 0 && r.method != 8)
            throw CheckpointError("record " + name + " uses an unknown compression");
        if (r.method == 0 && r.stored != r.size)
            throw CheckpointError("record " + name + " declares two sizes");
        // Its local header (30 bytes and its own name and extra field) and
        // its data lie inside the archive.
        if (r.headerOffset > bytes.size() || little(bytes, r.headerOffset, 4) != localHeader)
            throw CheckpointError("record " + name + " lies outside the archive");
        // The lengths come from the local header because its extra field may differ in length from
        // the one in the directory.
        const auto dataAt =
            r.headerOffset + 30 + little(bytes, r.headerOffset + 26, 2) + little(bytes, r.headerOffset + 28, 2);
        if (dataAt > bytes.size() || r.stored > bytes.size() - dataAt)
            throw CheckpointError("record " + name + " runs past the end of the archive");
        const auto slash = name.find('/');
        // "archive/data/0" is kept as "data/0". A name without a folder is left out of the index,
        // and of two equal names the later one wins.
        if (slash != std::string::npos)
            records[name.substr(slash + 1)] = r;
    }
    reader = std::make_unique<caffe2::serialize::PyTorchStreamReader>(std::make_shared<BytesReader>(bytes));
}

// Defined here because the header only forward-declares the stream reader, and unique_ptr needs
// the complete type to delete it.
CheckpointArchive::~CheckpointArchive() = default;

const CheckpointArchive::Record* CheckpointArchive::find(const std::string& name) const
{
    const auto found = records.find(name);
    return found == records.end() ? nullptr : &found->second;
}

std::tuple<at::DataPtr, size_t> CheckpointArchive::read(const std::string& name, uint64_t expectedSize)
{
    const auto* record = find(name);
    if (record == nullptr || !reader->hasRecord(name))
        throw CheckpointError("record " + name + " missing from the archive");
    // Compared before getRecord, so a record of another size is refused without being inflated.
    if (record->size != expectedSize)
        throw CheckpointError("record " + name + " holds " + std::to_string(record->size) + " bytes, "
                              + std::to_string(expectedSize) + " declared");
    return reader->getRecord(name);
}
}
