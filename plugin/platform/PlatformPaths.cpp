/*
 * Finds the plug-in's base folders from environment variables with fixed fallbacks, and creates
 * folders and files that only the user can access. The lookups create nothing; a caller that needs
 * the folder passes it to createPrivateFolder().
 */
#include "platform/PlatformPaths.h"

#include <cstdlib>
#include <sys/stat.h>

#ifndef PEXORA_DEFAULT_ENGINE_DIR
// A build may define its own path; it should be absolute, as it goes straight into a juce::File.
#define PEXORA_DEFAULT_ENGINE_DIR "/usr/local/lib/pexora"
#endif

namespace platform
{
namespace
{
juce::File homeFolder()
{
    const char* home = std::getenv("HOME");
    // The test for a leading slash also rules out an empty value.
    if (home != nullptr && *home == '/')
        return juce::File(juce::String::fromUTF8(home));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

// An XDG variable only counts when it holds an absolute path.
juce::File fromEnvironment(const char* name, const char* fallbackBelowHome)
{
    const char* value = std::getenv(name);
    if (value != nullptr && *value == '/')
        return juce::File(juce::String::fromUTF8(value));
    return homeFolder().getChildFile(fallbackBelowHome);
}
}

juce::File userApplicationSupportFolder()
{
    return fromEnvironment("XDG_DATA_HOME", ".local/share");
}

juce::File userLibraryFolder()
{
    return fromEnvironment("XDG_STATE_HOME", ".local/state");
}

juce::File userDesktopFolder()
{
    return fromEnvironment("XDG_DESKTOP_DIR", "Desktop");
}

juce::File engineFolder()
{
    const char* value = std::getenv("PEXORA_ENGINE_DIR");
    if (value != nullptr && *value == '/')
        return juce::File(juce::String::fromUTF8(value));
    return juce::File(PEXORA_DEFAULT_ENGINE_DIR);
}

bool createPrivateFolder(const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty())
        return false;
    if (folder.isDirectory())
        return true;
    // Something other than a folder already has this name.
    if (folder.exists())
        return false;
    const auto parent = folder.getParentDirectory();
    // Missing parents are created first, also with mode 0700. Comparing with the folder itself
    // ends the recursion at the root, which is its own parent.
    if (parent != folder && !parent.isDirectory() && !createPrivateFolder(parent))
        return false;
    // mkdir also fails when another thread or process has just created the folder, so what counts
    // is whether it is there now.
    if (::mkdir(folder.getFullPathName().toRawUTF8(), 0700) != 0)
        return folder.isDirectory();
    return true;
}

void makeFilePrivate(const juce::File& file)
{
    if (file.existsAsFile())
        ::chmod(file.getFullPathName().toRawUTF8(), 0600);
}
}
