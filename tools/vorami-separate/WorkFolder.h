#pragma once

#include <filesystem>
#include <string>

// The separator's private folder in the temporary folder: a fresh, unguessable
// name made by mkdtemp (mode 0700), removed with everything in it when this
// object goes, on every way out of the program.
class WorkFolder
{
public:
    // Throws std::runtime_error naming the temporary folder and the reason.
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }

    // Leaves the folder in place (the stems could not be copied out).
    void keep() { kept = true; }

private:
    std::filesystem::path folder;
    bool kept = false;
};

// A new empty file "<prefix>XXXXXX<suffix>" in the temporary folder (mode
// 0600); empty on failure.
std::filesystem::path makeTemporaryFile(const std::string& prefix, const std::string& suffix);

// Makes `folder` (and its parents) and checks that a file can be created in
// it. Returns the reason it cannot be used, or nothing.
std::string unusableOutputFolder(const std::filesystem::path& folder);
