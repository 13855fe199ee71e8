#include "editor/settings/StemsFolderMove.h"

#include <filesystem>

namespace StemsFolderMove
{
namespace
{
std::filesystem::path canonical(const juce::File& f)
{
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(f.getFullPathName().toStdString(), ec);
    return ec ? std::filesystem::path(f.getFullPathName().toStdString()) : p;
}

bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto i = inner.begin(), o = outer.begin();
    for (; o != outer.end(); ++o, ++i)
    {
        if (o->empty())
            continue;
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// Only a folder made by the plug-in is removed: one holding nothing but
// its "input" and "stems" folders.
bool looksLikeProjectFolder(const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator(
             folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
    {
        const auto name = entry.getFile().getFileName();
        if (!entry.isDirectory() || (name != "input" && name != "stems"))
            return false;
    }
    return true;
}
} // namespace

Outcome move(const juce::File& chosen, const juce::File& stems)
{
    Outcome out;
    if (stems.getFullPathName().isEmpty() || !stems.isDirectory())
        return out;

    const auto project = stems.getParentDirectory();
    const auto root = chosen.getChildFile("Pexora");
    const auto destination = root.getChildFile(project.getFileName());

    // Copying a folder into itself and then deleting it would lose the stems.
    if (isSameOrInside(canonical(destination), canonical(project)))
    {
        out.result = Result::intoItself;
        return out;
    }

    if (!root.isDirectory() && !root.createDirectory())
    {
        out.result = Result::cannotCreateRoot;
        return out;
    }

    if (!project.copyDirectoryTo(destination))
    {
        out.result = Result::copyFailed;
        return out;
    }

    out.stemsFolder = destination.getChildFile("stems");
    out.inputFolder = destination.getChildFile("input");
    const bool removed = looksLikeProjectFolder(project) && project.deleteRecursively() && !project.exists();
    out.result = removed ? Result::moved : Result::copiedOldKept;
    return out;
}

juce::String messageFor(Result r)
{
    switch (r)
    {
        case Result::moved: return "Successfully moved the stems folder.";
        case Result::copiedOldKept: return "Folder was copied but the original could not be removed.";
        case Result::noStemsFolder: return "Current stems folder does not exist.";
        case Result::cannotCreateRoot: return "Failed to create the Pexora folder in the selected location.";
        case Result::intoItself:
            return "The chosen location lies inside the current stems folder. Choose another folder.";
        case Result::copyFailed: return "Failed to copy the stems folder to the new location.";
    }
    return {};
}
} // namespace StemsFolderMove
