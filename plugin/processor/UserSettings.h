#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Storage of the user settings file: "Vorami.settings" in the user's
// application-support folder, XML, saved 3 s after a change.
juce::PropertiesFile::Options userSettingsOptions();

// Keeps the settings file readable by the user only, also after each save.
void protectUserSettingsFile(juce::ApplicationProperties& properties);

// Endpoint of the crash-report service: the setting "crashReportDsn", empty
// by default (then nothing could ever be sent).
juce::String readCrashReportDsn();
