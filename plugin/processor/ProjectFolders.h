#pragma once

#include <juce_core/juce_core.h>

class UserSettings;

// The project's folders: "input" and "stems" inside a folder of its own
// (root/"Audio"/<unique name>, or a moved project's), or inside root/"cache"
// when stems are not kept per project. Message thread only; a job takes the
// folders as values when it starts.
//
// Instances in one host process never share a project folder: arming or
// loading a file empties the folder's input and stems, which would take the
// stems from under another instance (two tracks restored from one state).
class ProjectFolders
{
public:
    explicit ProjectFolders(UserSettings& settings);
    ~ProjectFolders();

    // Chooses, creates and points at the project's input and stems folders.
    void create_audio_folder();

    // Takes a stems folder read from a project (already checked by
    // ownStemsFolder); a second instance restoring the same project gets a
    // copy of its own.
    void adoptStemsFolder(juce::File stems);

    // The real path of a stems location read from a project file when it is a
    // "stems" folder of this plug-in's project layout; otherwise none.
    static juce::File ownStemsFolder(const juce::String& location);
    // The job input kept in a project's input folder: the recording
    // "input.flac", else the loaded file copied there under its own name
    // (which exports are named after); "input.flac" when there is none.
    static juce::File storedInputIn(const juce::File& inputFolder);
    // Root of the project folders: "Pexora" in the user's application-support folder.
    static juce::File getRootFolder();

    juce::File inputAudioFile; // the current input file
    juce::String uniqueAudioFolderName;
    juce::File stemsFolder;
    juce::File inputFolder;

private:
    void noteProjectFolder();
    void forgetProjectFolder();
    bool anotherInstanceUses(const juce::File& project) const;
    // project when no other instance uses it, otherwise a copy of it for this one.
    juce::File projectFolderOfOurOwn(const juce::File& project);

    UserSettings& settings;
    juce::File projectCopiedFrom, projectCopy;
};
