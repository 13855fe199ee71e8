#pragma once

#include <functional>
#include <memory>

#include "editor/settings/SettingsComponent.h"
#include "editor/settings/UpdateChecker.h"

class ProjectFolders;
class UserSettings;

// What the window hands the settings page: the user settings file, the
// project folders, the update checker, and its own reactions.
struct SettingsPageWiring
{
    UserSettings& userSettings;
    ProjectFolders& folders;
    UpdateChecker& updateChecker;
    juce::Font& font;
    bool standalone = false;
    int stemFormatIndex = 0;
    std::function<void()> onClose;
    // After the user settings file has the new value.
    std::function<void(int)> onKnobModeChanged;
    std::function<void(int)> onStemFormatChanged;
};

// Builds the settings page with its controls showing the stored settings:
// each control saves its key in the user settings file, and a moved project
// folder becomes the project's stems and input folders.
std::unique_ptr<SettingsComponent> createSettingsPage(const SettingsPageWiring& wiring);
