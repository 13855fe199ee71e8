#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

class ProjectFolders;
class StemPlayer;
class UserSettings;

// Export of the stems, raw or rendered through their chains, and of a
// mixdown, as the user settings choose. Renders run through chains of their
// own (copies of the live chains' settings and presets), never through the
// ones the audio thread plays, and come out without the chains' latency.
class StemExport
{
public:
    StemExport(UserSettings& settings, ProjectFolders& folders, StemPlayer& player, juce::AudioFormatManager& formats);

    // Writes the export files into folder at rate; fails naming every file
    // that could not be written.
    juce::Result exportAudio(const juce::File& folder, double rate);

private:
    bool isMonoExportInput();
    juce::Result writeMixdown(const juce::File& target, bool mono, double rate);

    UserSettings& settings;
    ProjectFolders& folders;
    StemPlayer& player;
    juce::AudioFormatManager& formatManager;
};
