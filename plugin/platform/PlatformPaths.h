#pragma once

#include <juce_core/juce_core.h>

// Where the per-user and installed folders of the plug-in live on this
// platform. Every folder the plug-in writes to derives from one of these.
namespace platform
{
// Per-user application data: project audio and the settings file.
// $XDG_DATA_HOME, else ~/.local/share.
juce::File userApplicationSupportFolder();

// Per-user state: the crash-report database. $XDG_STATE_HOME, else ~/.local/state.
juce::File userLibraryFolder();

// The user's desktop (debug-log folder). $XDG_DESKTOP_DIR, else ~/Desktop.
juce::File userDesktopFolder();

// Installed engine folder: $PEXORA_ENGINE_DIR, else the configured default.
juce::File engineFolder();

// Creates the folder and any missing parents, readable by the user only.
// Existing folders are left as they are. Returns true when the folder exists afterwards.
bool createPrivateFolder(const juce::File& folder);

// Restricts an existing file to the user (read and write for the owner only).
void makeFilePrivate(const juce::File& file);
}
