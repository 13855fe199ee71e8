/*
 * Judges a folder by its own name, its links and its parents' names; the deletion does not repeat
 * that check, so callers must ask first.
 */
#include "jobclient/JobFolders.h"

bool isPluginProjectFolder(const juce::File& folder, const juce::String& leafName)
{
    if (folder.getFullPathName().isEmpty() || folder.getFileName() != leafName)
        return false;

    const auto project = folder.getParentDirectory();
    // Never follow a link out of the project tree.
    if (folder.isSymbolicLink() || project.isSymbolicLink())
        return false;

    const auto projectParent = project.getParentDirectory();
    // The file system root is its own parent: "/input" has the project "/" and is refused.
    if (project == projectParent)
        return false;
    if (projectParent.getFileName() == "Pexora")
        return true; // root/"cache" or a moved stems location's project
    return projectParent.getFileName() == "Audio" && projectParent.getParentDirectory().getFileName() == "Pexora";
}

bool deleteFilesIn(const juce::File& folder)
{
    bool allDeleted = true;
    // The deletion stands before the && so that one failure does not keep later files from being
    // deleted.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        allDeleted = entry.getFile().deleteFile() && allDeleted;
    return allDeleted;
}
