#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <c10/core/Allocator.h>

namespace caffe2::serialize
{
class PyTorchStreamReader;
}

namespace pexora
{
// A torch.save zip archive held in memory. Its central directory is read
// first, so that every record's declared sizes are known, and checked
// against the archive, before anything is inflated.
class CheckpointArchive
{
public:
    struct Record
    {
        uint16_t method = 0;       // 0 stored, 8 deflated
        uint64_t stored = 0;       // bytes in the archive
        uint64_t size = 0;         // bytes once inflated
        uint64_t headerOffset = 0; // of its local header
    };

    // Throws CheckpointError when the bytes are no zip archive whose records
    // lie inside it. `bytes` must outlive the archive.
    explicit CheckpointArchive(const std::string& bytes);
    ~CheckpointArchive();

    // The record `name` ("data.pkl", "data/0") under the archive's top
    // folder; nullptr when there is none.
    const Record* find(const std::string& name) const;
    // The record's bytes, refused unless it inflates to `expectedSize`.
    std::tuple<at::DataPtr, size_t> read(const std::string& name, uint64_t expectedSize);

private:
    const std::string& bytes;
    std::map<std::string, Record> records; // by name below the top folder
    std::unique_ptr<caffe2::serialize::PyTorchStreamReader> reader;
};
}
