#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The user settings file: "Vorami.settings" in the user's application-support
// folder, XML, saved 3 s after a change, readable by the user only. Owned by
// the processor, shared with the editor; a missing key reads as its default.
class UserSettings
{
public:
    UserSettings();

    juce::ApplicationProperties& properties() noexcept { return appProperties; }
    juce::PropertiesFile* file() { return appProperties.getUserSettings(); }

    bool saveStemsPerProject();
    bool automaticBleedReduction();
    // 1 raw stems, 2 processed stems.
    int exportMode();
    bool exportMixedAudio();
    // Stems are kept as FLAC rather than WAV.
    bool flacStems();

private:
    juce::ApplicationProperties appProperties;
};

// Storage of the settings file.
juce::PropertiesFile::Options userSettingsOptions();

// Endpoint of the crash-report service: the setting "crashReportDsn", empty
// by default (then nothing could ever be sent).
juce::String readCrashReportDsn();
