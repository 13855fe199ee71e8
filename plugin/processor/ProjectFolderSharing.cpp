#include "processor/PexoraAudioProcessor.h"

#include "platform/PlatformPaths.h"

#include <map>
#include <mutex>

// Instances in one host process never share a project folder: arming or
// loading a file empties the folder's input and stems, which would take the
// stems from under another instance (two tracks restored from one state).

namespace
{
std::mutex registryLock;
std::map<const PexoraAudioProcessor*, juce::String>& projectFolders()
{
    static std::map<const PexoraAudioProcessor*, juce::String> folders;
    return folders;
}

bool copyFilesInto(const juce::File& from, const juce::File& to)
{
    bool copied = platform::createPrivateFolder(to);
    for (const auto& entry : juce::RangedDirectoryIterator(from, false, "*", juce::File::findFiles))
        copied = entry.getFile().copyFileTo(to.getChildFile(entry.getFile().getFileName())) && copied;
    return copied;
}
}

void PexoraAudioProcessor::noteProjectFolder()
{
    const auto project =
        stemsFolder.getFullPathName().isEmpty() ? juce::String() : stemsFolder.getParentDirectory().getFullPathName();
    const std::lock_guard<std::mutex> lock(registryLock);
    if (project.isEmpty())
        projectFolders().erase(this);
    else
        projectFolders()[this] = project;
}

void PexoraAudioProcessor::forgetProjectFolder()
{
    const std::lock_guard<std::mutex> lock(registryLock);
    projectFolders().erase(this);
}

bool PexoraAudioProcessor::anotherInstanceUses(const juce::File& project) const
{
    const std::lock_guard<std::mutex> lock(registryLock);
    for (const auto& [instance, folder] : projectFolders())
        if (instance != this && folder == project.getFullPathName())
            return true;
    return false;
}

juce::File PexoraAudioProcessor::projectFolderOfOurOwn(const juce::File& project)
{
    // The shared cache is shared by the user's choice.
    if (project == getRootFolder().getChildFile("cache") || !anotherInstanceUses(project))
        return project;
    // Copied once per restore: the folder copied before is ours already.
    if (projectCopiedFrom == project && projectCopy.isDirectory() && !anotherInstanceUses(projectCopy))
        return projectCopy;

    const auto copy = project.getParentDirectory().getChildFile(juce::Uuid().toString().toLowerCase());
    customPrintf("Another instance uses the project folder; this one continues in a copy: %s\n",
                 copy.getFullPathName().toRawUTF8());
    const bool copied = platform::createPrivateFolder(copy)
                        && copyFilesInto(project.getChildFile("input"), copy.getChildFile("input"))
                        && copyFilesInto(project.getChildFile("stems"), copy.getChildFile("stems"));
    if (!copied)
        customPrintf("Could not copy every file of the project folder\n");
    projectCopiedFrom = project;
    projectCopy = copy;
    return copy;
}
