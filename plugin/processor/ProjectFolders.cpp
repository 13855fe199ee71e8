/*
 * Decides which input and stems folders an instance works in, either the shared cache or a project
 * folder of its own. Folders are set by creating them or by adopting the stems folder of an
 * existing project. Both ways first ask whether another instance in the process has registered the
 * project and switch to a copy if so, then register the final folder. The registry is shared by
 * all instances under one lock. Each registry method takes that lock itself, and it is not
 * recursive, so none may be called with it held.
 */
#include "processor/ProjectFolders.h"

#include "platform/PlatformPaths.h"
#include "processor/CustomPrintf.h"
#include "processor/PlainFileName.h"
#include "processor/UserSettings.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace
{
std::mutex registryLock;
// Maps each instance to the full path of its project folder. Access it only with registryLock
// held.
std::map<const ProjectFolders*, juce::String>& projectFolders()
{
    static std::map<const ProjectFolders*, juce::String> folders;
    return folders;
}

bool copyFilesInto(const juce::File& from, const juce::File& to)
{
    bool copied = platform::createPrivateFolder(to);
    // Only files directly in the folder are copied, not subfolders. The copy stands left of && so
    // that the remaining files are still tried after one has failed.
    for (const auto& entry : juce::RangedDirectoryIterator(from, false, "*", juce::File::findFiles))
        copied = entry.getFile().copyFileTo(to.getChildFile(entry.getFile().getFileName())) && copied;
    return copied;
}

juce::String newProjectFolderName()
{
    // The framework's UUID is random version 4; its text form is 32 lower-case hex digits.
    return juce::Uuid().toString().toLowerCase();
}

// Resolves links and ".." to the real path. The path must exist: on any error the result is an
// empty File, which callers test for or which fails their comparison.
juce::File canonicalFolder(const juce::File& folder)
{
    std::error_code error;
    const auto path = std::filesystem::canonical(folder.getFullPathName().toStdString(), error);
    if (error)
        return {};
    return juce::File(juce::String(path.string()));
}
}

ProjectFolders::ProjectFolders(UserSettings& s) : settings(s)
{
    const auto root = getRootFolder();
    platform::createPrivateFolder(root);
    // With one folder per project, the folders stay empty here until create_audio_folder or
    // adoptStemsFolder sets them.
    if (!settings.saveStemsPerProject())
    {
        const auto input = root.getChildFile("cache").getChildFile("input");
        platform::createPrivateFolder(input);
        inputFolder = input;
    }
}

ProjectFolders::~ProjectFolders()
{
    // The registry key is this object's address. A leftover entry would make the folder look used
    // after the instance has gone.
    forgetProjectFolder();
}

juce::File ProjectFolders::getRootFolder()
{
    return platform::userApplicationSupportFolder().getChildFile("Pexora");
}

void ProjectFolders::create_audio_folder()
{
    const auto root = getRootFolder();
    platform::createPrivateFolder(root);

    if (!settings.saveStemsPerProject())
    {
        const auto cache = root.getChildFile("cache");
        platform::createPrivateFolder(cache);
        inputFolder = cache.getChildFile("input");
        platform::createPrivateFolder(inputFolder);
        stemsFolder = cache.getChildFile("stems");
        platform::createPrivateFolder(stemsFolder);
    }
    else
    {
        platform::createPrivateFolder(root.getChildFile("Audio"));
        juce::File project;
        // Without a stems folder the project gets a new name, unless one is already set. With one,
        // the project is the folder that holds it, and the name follows from that.
        if (stemsFolder.getFullPathName().isEmpty())
        {
            if (uniqueAudioFolderName.isEmpty())
                uniqueAudioFolderName = newProjectFolderName();
            project = root.getChildFile("Audio").getChildFile(uniqueAudioFolderName);
            platform::createPrivateFolder(project);
        }
        else
        {
            project = stemsFolder.getParentDirectory();
            uniqueAudioFolderName = project.getFileName();
        }
        // This may return a different folder, so the name and both subfolders are derived only
        // afterwards. If Audio/a is used by another instance, all of them move to Audio/b, the new
        // copy.
        project = projectFolderOfOurOwn(project);
        uniqueAudioFolderName = project.getFileName();
        inputFolder = project.getChildFile("input");
        platform::createPrivateFolder(inputFolder);
        stemsFolder = project.getChildFile("stems");
        platform::createPrivateFolder(stemsFolder);
    }
    inputAudioFile = inputFolder.getChildFile("input.flac");
    // Must come after stemsFolder is set, because the registered path is its parent.
    noteProjectFolder();
}

void ProjectFolders::adoptStemsFolder(juce::File stems)
{
    // A state restored twice in one process (a duplicated track) gives the
    // second instance a copy of its own.
    const auto own = projectFolderOfOurOwn(stems.getParentDirectory());
    if (own != stems.getParentDirectory())
    {
        // The stems are re-pointed before the members are set, so the input folder below comes
        // from the same copy.
        stems = own.getChildFile("stems");
        uniqueAudioFolderName = own.getFileName();
    }
    stemsFolder = stems;
    inputFolder = stems.getParentDirectory().getChildFile("input");
    inputAudioFile = inputFolder.getChildFile("input.flac");
    noteProjectFolder();
}

// Returns the resolved stems folder if the location has the layout of a project folder, otherwise
// an empty File.
juce::File ProjectFolders::ownStemsFolder(const juce::String& location)
{
    // The tilde needs its own test: on macOS and Linux isAbsolutePath accepts it, and File expands
    // it to a home folder.
    if (location.isEmpty() || !juce::File::isAbsolutePath(location) || location.startsWithChar('~'))
        return {};
    // Links and ".." are resolved first: the checks apply to the real folder.
    const auto stems = canonicalFolder(juce::File(location));
    if (stems == juce::File() || !stems.isDirectory() || stems.getFileName() != "stems")
        return {};
    const auto project = stems.getParentDirectory();
    // The project path is already resolved, so the input folder equals its own resolved form only
    // if it exists and is not a link. A missing one resolves to an empty File and is refused as
    // well.
    if (!isPlainFileName(project.getFileName())
        || canonicalFolder(project.getChildFile("input")) != project.getChildFile("input"))
        return {};
    const auto parent = project.getParentDirectory();
    const auto audioFolder = canonicalFolder(getRootFolder().getChildFile("Audio"));
    // If the Audio folder does not exist, its resolved form is empty and must not count as a
    // match.
    const bool insideAudio = audioFolder != juce::File() && parent == audioFolder;
    // The shared cache (root/"cache") and a moved project (chosen/"Pexora"/name).
    const bool insidePexora = parent.getFileName() == "Pexora";
    // The || binds tighter than the ?:, so either place is enough.
    return insideAudio || insidePexora ? stems : juce::File();
}

// Prefers input.flac, then the first audio file in sorted order. If there is neither, it returns
// the path of input.flac although no such file exists, so a result does not prove that there is an
// input.
juce::File ProjectFolders::storedInputIn(const juce::File& folder)
{
    const auto recording = folder.getChildFile("input.flac");
    if (recording.existsAsFile() || folder.getFullPathName().isEmpty() || !folder.isDirectory())
        return recording;
    auto files = folder.findChildFiles(juce::File::findFiles, false);
    // Sorting makes the choice independent of the order in which the file system lists the files:
    // with b.wav and a.MP3 the result is a.MP3, as extensions are compared in lower case.
    files.sort();
    const juce::StringArray audio { ".wav", ".mp3", ".aiff", ".aif", ".flac" };
    for (const auto& file : files)
        if (audio.contains(file.getFileExtension().toLowerCase()) && !file.isSymbolicLink() && !file.isHidden())
            return file;
    return recording;
}

void ProjectFolders::noteProjectFolder()
{
    const auto project =
        stemsFolder.getFullPathName().isEmpty() ? juce::String() : stemsFolder.getParentDirectory().getFullPathName();
    const std::lock_guard<std::mutex> lock(registryLock);
    // An instance without a stems folder holds no project, so its earlier entry is removed rather
    // than kept with an empty path.
    if (project.isEmpty())
        projectFolders().erase(this);
    else
        projectFolders()[this] = project;
}

void ProjectFolders::forgetProjectFolder()
{
    const std::lock_guard<std::mutex> lock(registryLock);
    projectFolders().erase(this);
}

bool ProjectFolders::anotherInstanceUses(const juce::File& project) const
{
    const std::lock_guard<std::mutex> lock(registryLock);
    // Paths are compared as text, and the instance's own entry does not count.
    for (const auto& [instance, folder] : projectFolders())
        if (instance != this && folder == project.getFullPathName())
            return true;
    return false;
}

// Returns the given folder if no other instance holds it, otherwise a copy next to it. The
// registry lock is held only during the lookups, so copying large files does not block other
// instances.
juce::File ProjectFolders::projectFolderOfOurOwn(const juce::File& project)
{
    // The shared cache is shared by the user's choice.
    if (project == getRootFolder().getChildFile("cache") || !anotherInstanceUses(project))
        return project;
    // Copied once per restore: the folder copied before is ours already.
    if (projectCopiedFrom == project && projectCopy.isDirectory() && !anotherInstanceUses(projectCopy))
        return projectCopy;

    const auto copy = project.getParentDirectory().getChildFile(newProjectFolderName());
    customPrintf("Another instance uses the project folder; this one continues in a copy: %s\n",
                 copy.getFullPathName().toRawUTF8());
    const bool copied = platform::createPrivateFolder(copy)
                        && copyFilesInto(project.getChildFile("input"), copy.getChildFile("input"))
                        && copyFilesInto(project.getChildFile("stems"), copy.getChildFile("stems"));
    // A failed copy is only logged. The new folder is returned all the same, so the instance does
    // not go back to the one in use.
    if (!copied)
        customPrintf("Could not copy every file of the project folder\n");
    projectCopiedFrom = project;
    projectCopy = copy;
    return copy;
}
