#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

// A new, empty folder `<prefix>-XXXXXX` in the system's temporary folder, for
// the test sandbox's root and for the benchmarks and fuzz programs, which run
// without a sandbox. Tests take their folders from testing_sandbox::makeTempFolder.
inline std::filesystem::path makeUniqueTempFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + pattern);
    return pattern;
}

namespace temp_folder_detail
{
inline std::filesystem::path owned;
inline pid_t owner = 0;

inline void removeOwned()
{
    if (getpid() != owner)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(owned, ignored);
}
}

// Removes `folder` when this process exits; a forked child's exit leaves it.
// One folder per process: a later call replaces the earlier one.
inline void removeWhenThisProcessExits(const std::filesystem::path& folder)
{
    temp_folder_detail::owned = folder;
    temp_folder_detail::owner = getpid();
    std::atexit(temp_folder_detail::removeOwned);
}
