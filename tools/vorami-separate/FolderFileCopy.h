#pragma once

#include <filesystem>
#include <string>

// Puts a copy of a file into a folder that others may write to: the bytes go
// to a new file made with O_EXCL (mkstemp) beside the target and are renamed
// over the target, so a link planted under the target's name or any other
// name is replaced, never followed, and a copy that fails halfway leaves the
// former file as it was.
struct FolderFileCopy
{
    enum class Existing
    {
        replace,
        keep // a file that appeared under the target's name since the folder was checked stays
    };

    enum class Transfer
    {
        move, // by a rename where the file and the folder share a file system, else a copy
        copy
    };

    // Returns the reason the copy failed (the system's short text), or nothing.
    static std::string copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                            const std::string& name, Existing existing);

    // The file itself renamed into the folder, with the same guarantees and
    // permissions as a copy: no bytes are written, so nothing can fail
    // halfway. Across file systems it is copied and the source stays.
    static std::string move(const std::filesystem::path& source, const std::filesystem::path& folder,
                            const std::string& name, Existing existing);
};
