#include "FolderFileCopy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string errorText(int error)
{
    return std::strerror(error);
}

// The permission bits a file created here would get: 0666 less the umask,
// read without changing it (umask() would, for every thread at once).
mode_t newFileMode()
{
    unsigned mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re"))
    {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
}

// Gives the file its new name unless that name is taken; returns errno or 0.
int renameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that rename (NFS): a new hard link refuses a taken name too.
    if (::link(from.c_str(), to.c_str()) == 0)
    {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP))
        return errno;
    // Nor hard links (FAT): the name is checked, then taken.
    struct stat status
    {
    };
    if (::lstat(to.c_str(), &status) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int renameInto(const std::string& from, const std::filesystem::path& target, FolderFileCopy::Existing existing)
{
    if (existing == FolderFileCopy::Existing::keep)
        return renameWithoutReplacing(from, target.string());
    return ::rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
}

std::string failureText(int error, FolderFileCopy::Existing existing)
{
    if (error == EEXIST && existing == FolderFileCopy::Existing::keep)
        return "a file of that name appeared there during the run and was kept";
    return errorText(error);
}

// Copies everything from one descriptor to the other; returns errno or 0.
int copyBytes(int from, int to)
{
    char buffer[1 << 16];
    for (;;)
    {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return 0;
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return errno;
            done += put;
        }
    }
}
}

std::string FolderFileCopy::copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                                 const std::string& name, Existing existing)
{
    // Read before anything is made in the folder, so a failed open leaves nothing there.
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (from < 0)
        return errorText(errno);

    std::string temporary = (folder / ("." + name + ".XXXXXX")).string();
    const int to = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (to < 0)
    {
        const int error = errno;
        ::close(from);
        return errorText(error);
    }

    int error = copyBytes(from, to);
    ::close(from);
    // mkstemp makes the file private; a stem is an ordinary file of its owner.
    if (error == 0 && ::fchmod(to, newFileMode()) != 0)
        error = errno;
    if (::close(to) != 0 && error == 0)
        error = errno;

    if (error == 0)
        error = renameInto(temporary, folder / name, existing);
    if (error != 0)
    {
        ::unlink(temporary.c_str());
        return failureText(error, existing);
    }
    return {};
}

std::string FolderFileCopy::move(const std::filesystem::path& source, const std::filesystem::path& folder,
                                 const std::string& name, Existing existing)
{
    const int file = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (file < 0)
        return errorText(errno);
    struct stat fileStatus
    {
    }, folderStatus {};
    const bool oneFileSystem = ::fstat(file, &fileStatus) == 0 && S_ISREG(fileStatus.st_mode)
                               && ::stat(folder.c_str(), &folderStatus) == 0
                               && fileStatus.st_dev == folderStatus.st_dev;
    int error = oneFileSystem && ::fchmod(file, newFileMode()) != 0 ? errno : 0;
    ::close(file);
    if (!oneFileSystem)
        return copy(source, folder, name, existing);
    if (error == 0)
        error = renameInto(source.string(), folder / name, existing);
    // Another mount of the same file system refuses the rename.
    if (error == EXDEV)
        return copy(source, folder, name, existing);
    return error == 0 ? std::string() : failureText(error, existing);
}
