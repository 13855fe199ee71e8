#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Every file the plug-in reads by a name from outside (a preset or sample the
// user picked, a path in a host project, a stem file) is opened through here.
// Only regular files are opened: a FIFO or a device named in a project would
// otherwise block the host's thread in open() or read() for good.
namespace platform
{
class RegularFile
{
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens path for reading when it names a regular file (links followed).
    // The open is non-blocking, so a FIFO can't stall it, and the type is
    // checked on the opened descriptor, so a file swapped in after a check by
    // name can't slip through. Not open (isOpen() false) otherwise.
    static RegularFile open(const std::string& path);

    bool isOpen() const noexcept { return descriptor >= 0; }
    // The size when the file was opened.
    int64_t size() const noexcept { return length; }
    // Reads up to count bytes at offset; the number read (0 at the end), or -1.
    int64_t readAt(int64_t offset, void* buffer, size_t count) const noexcept;

private:
    int descriptor = -1;
    int64_t length = 0;
};

// Reads the whole regular file at path; false when it is not one, holds more
// than maxBytes, can't be read or memory runs out.
bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes);
}
