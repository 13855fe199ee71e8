#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/look/CustomComboBoxLookAndFeel.h"
#include "editor/look/CustomLookAndFeel.h"
#include "editor/settings/ReleaseNotesComponent.h"
#include "editor/settings/StemsFolderMove.h"

class UpdateChecker;

// The settings page: covers the window while it is open. It changes the user
// settings through the editor's callbacks, moves and reveals the project's
// audio folder and starts the update check.
class SettingsComponent : public juce::Component
{
public:
    using ReleaseNotesComponent = ::ReleaseNotesComponent;
    using BlackButtonLookAndFeel = ::BlackButtonLookAndFeel;

    // Callbacks of the standalone-only export rows.
    struct ExportSettings
    {
        std::function<int()> getExportMode;
        std::function<void(int)> onExportModeChanged;
        std::function<bool()> getExportMixedAudio;
        std::function<void(bool)> onExportMixedAudioChanged;
        std::function<bool()> getReturnToZero;
        std::function<void(bool)> onReturnToZeroChanged;
    };

    SettingsComponent(juce::Font& font, std::function<void()> onClose,
                      std::function<void(bool)> onSaveStemsPerProjectChanged,
                      std::function<void(const juce::String&)> onDefaultFolderChanged,
                      std::function<juce::String()> getDefaultFolder, std::function<void(int)> onKnobModeChanged,
                      std::function<juce::String()> getStemsFolder,
                      std::function<void(const juce::String&)> onStemsFolderChanged,
                      std::function<void(const juce::File&)> onInputFolderChanged, UpdateChecker& updateChecker,
                      std::function<juce::String()> getUpdateAddress, bool standalone = false,
                      ExportSettings exportSettings = {});
    ~SettingsComponent() override;

    void resized() override;

    // Starts the update check on the editor's checker; returns at once.
    void checkForNewVersion();

    // The move after the folder chooser: returns what happened (also shown in a box).
    StemsFolderMove::Outcome moveStemsFolderTo(const juce::File& chosenFolder);
    // Reveals the stems folder; false when it is missing (a warning is shown).
    bool showStems();
    // Launches the folder choosers (asynchronous).
    void chooseStemFolder();
    void chooseDefaultFolder();

    static constexpr const char* release = "1.1.8";

    std::function<void(int)> onStemFormatChanged;
    juce::Font& font;
    std::function<void()> onClose;
    std::function<void(bool)> onSaveStemsPerProjectChanged;
    std::function<void(const juce::String&)> onDefaultFolderChanged;
    std::function<juce::String()> getDefaultFolder;
    juce::TextButton checkVersionButton { "Check for new version" };
    std::function<void(int)> onKnobModeChanged;
    std::function<juce::String()> getStemsFolder;
    juce::TextButton backButton { "Back" };
    juce::TextButton setDefaultFolderButton { "Set" };
    juce::TextButton showStemsButton { "Show Stems" };
    juce::ToggleButton saveStemsPerProjectToggle { "Save stems per project" };
    std::function<void(const juce::String&)> onStemsFolderChanged;
    juce::TextButton setStemFolderButton { "Set Stem Folder" };
    juce::Label knobModeLabel, defaultFolderLabel, versionLabel;
    // Shows the default replacement folder (or that none is set).
    juce::Label defaultFolderPathLabel;
    void showDefaultFolder();
    juce::ComboBox knobModeCombo;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::function<void(const juce::File&)> onInputFolderChanged;
    juce::ComboBox stemFormatCombo;
    juce::Label stemFormatLabel;
    CustomLookAndFeel buttonLookAndFeel;
    CustomComboBoxLookAndFeel comboLookAndFeel;

    // Standalone only.
    bool standalone;
    ExportSettings exportSettings;
    juce::Label exportLabel;
    juce::ComboBox exportModeCombo;
    juce::ToggleButton exportMixedAudioToggle { "Export mixed audio" };
    juce::ToggleButton returnToZeroToggle { "Return to Zero" };

private:
    // Opens the folder chooser; `chosen` runs for an existing folder while the page still exists.
    void chooseFolder(const juce::String& title, const juce::File& start,
                      std::function<void(SettingsComponent&, const juce::File&)> chosen);

    UpdateChecker& updateChecker;
    std::function<juce::String()> getUpdateAddress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsComponent)
};
