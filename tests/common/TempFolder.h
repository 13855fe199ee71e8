#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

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
