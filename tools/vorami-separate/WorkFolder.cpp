/*
 * Makes and checks the places in the file system that a separation uses, letting the mkstemp
 * family pick a name and create it in one step. The WorkFolder object owns its folder until it is
 * destroyed, unless keep() was called.
 */
#include "WorkFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
fs::path temporaryFolder()
{
    std::error_code ec;
    const auto folder = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : folder;
}
}

WorkFolder::WorkFolder()
{
    // mkdtemp writes the chosen name over the six X in this buffer, so the pattern doubles as the
    // result.
    std::string pattern = (temporaryFolder() / "vorami-separate-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a work folder in " + temporaryFolder().string() + ": "
                                 + std::strerror(errno));
    folder = pattern;
}

WorkFolder::~WorkFolder()
{
    if (kept)
        return;
    // With an error code, a file system failure cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(folder, ec);
}

fs::path makeTemporaryFile(const std::string& prefix, const std::string& suffix)
{
    std::string pattern = (temporaryFolder() / (prefix + "XXXXXX" + suffix)).string();
    // mkstemps needs the suffix length to find the X before it.
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0)
        return {};
    ::close(fd);
    return pattern;
}

std::string unusableOutputFolder(const fs::path& folder)
{
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        return folder.string() + " exists and is not a folder";
    fs::create_directories(folder, ec);
    if (ec)
        return "cannot create " + folder.string() + ": " + ec.message();
    // Creating a file also reveals a read-only mount, which permission bits do not show.
    std::string probe = (folder / ".vorami-separate-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return "cannot write to " + folder.string() + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}
