/*
 * Finds the engine folder from the environment or the built-in default, and reads whole files from
 * its resources subfolder. readResource checks the name first, then the resolved path, and only
 * then opens the file.
 */
#include "service/EngineFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pexora
{
std::filesystem::path engineFolder()
{
    const char* overridden = std::getenv("PEXORA_ENGINE_DIR");
    // A variable that is set but empty counts as unset.
    if (overridden != nullptr && *overridden != '\0')
    {
        std::filesystem::path folder(overridden);
        if (!folder.is_absolute())
            throw std::runtime_error("PEXORA_ENGINE_DIR must be an absolute path");
        return folder;
    }
    return std::filesystem::path(PEXORA_DEFAULT_ENGINE_DIR);
}

std::filesystem::path resourceFolder()
{
    return engineFolder() / "resources";
}

std::string readResource(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        throw std::runtime_error("resource name '" + name + "' is not a plain file name");
    std::error_code ec;
    const auto folder = std::filesystem::weakly_canonical(resourceFolder(), ec);
    const auto file = std::filesystem::weakly_canonical(resourceFolder() / name, ec);
    // Both paths have their links resolved, so a link in the folder that points to a file
    // elsewhere gets a different parent and is refused. weakly_canonical accepts a missing file,
    // which the regular-file test then catches.
    if (ec || file.parent_path() != folder || !std::filesystem::is_regular_file(file))
        throw std::runtime_error("resource " + name + " not found in " + resourceFolder().string());
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open resource " + name);
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets a fail bit on content only, so it is returned as an empty string.
    if (in.bad())
        throw std::runtime_error("cannot read resource " + name);
    return content.str();
}
}
