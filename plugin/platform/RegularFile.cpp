/*
 * Opens regular files only and reads them by offset through a descriptor that has a single owner.
 * RegularFile::open() returns an object without a descriptor on failure, and readRegularFile()
 * builds on it to load a whole file up to a size limit.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
RegularFile::~RegularFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

RegularFile::RegularFile(RegularFile&& other) noexcept : descriptor(other.descriptor), length(other.length)
{
    // The source gives up the descriptor, otherwise both destructors would close it.
    other.descriptor = -1;
    other.length = 0;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = other.descriptor;
        length = other.length;
        other.descriptor = -1;
        other.length = 0;
    }
    return *this;
}

RegularFile RegularFile::open(const std::string& path)
{
    RegularFile file;
    if (path.empty())
        return file;
    // Checked by name first so that a device is never opened at all (opening
    // some has effects of its own); the check that counts is the one below.
    struct stat byName
    {
    };
    if (::stat(path.c_str(), &byName) != 0 || !S_ISREG(byName.st_mode))
        return file;
    // O_NONBLOCK keeps the open from hanging if the name has become a FIFO since the check above.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return file;
    struct stat opened
    {
    };
    // fstat describes the file actually opened, even if the path now leads to another one.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size < 0)
    {
        ::close(fd);
        return file;
    }
    // Reads of a regular file block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.descriptor = fd;
    file.length = static_cast<int64_t>(opened.st_size);
    return file;
}

int64_t RegularFile::readAt(int64_t offset, void* buffer, size_t count) const noexcept
{
    if (descriptor < 0 || offset < 0)
        return -1;
    for (;;)
    {
        // pread takes its own offset and leaves the file position alone, so reads do not depend on
        // earlier ones. A result of 0 means the end of the file.
        const ssize_t n = ::pread(descriptor, buffer, count, static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<int64_t>(n);
        if (errno != EINTR)
            return -1;
    }
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes)
{
    // Earlier content is dropped first, so a failed call leaves none of it behind.
    bytes.clear();
    const auto file = RegularFile::open(path);
    if (!file.isOpen() || static_cast<uint64_t>(file.size()) > maxBytes)
        return false;
    const auto size = static_cast<size_t>(file.size());
    try
    {
        bytes.resize(size);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    size_t done = 0;
    while (done < size)
    {
        // A read may return less than asked. For a size of 10, a first read of 4 is followed by
        // one for 6 at offset 4; if that gives 0, the result is cut to 4 bytes and still succeeds.
        // Bytes added after opening are not read.
        const int64_t n = file.readAt(static_cast<int64_t>(done), bytes.data() + done, size - done);
        if (n <= 0)
        {
            // Shortened since it was opened: what was read is what there is.
            if (n == 0)
                break;
            bytes.clear();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return true;
}
}
