#include "editor/SettingsComponent.h"

#include "editor/DesktopLauncher.h"
#include "editor/UpdateChecker.h"

namespace
{
void showBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
             const juce::String& button = "OK")
{
    juce::AlertWindow::showMessageBoxAsync(icon, title, message, button);
}

void setUpLabel(juce::Label& label, const juce::String& text, juce::Font& font)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(font.withHeight(15.0f));
}
} // namespace

SettingsComponent::SettingsComponent(juce::Font& f, std::function<void()> close,
                                     std::function<void(bool)> saveStemsChanged,
                                     std::function<void(const juce::String&)> defaultFolderChanged,
                                     std::function<juce::String()> defaultFolder, std::function<void(int)> knobModeChanged,
                                     std::function<juce::String()> stemsFolder,
                                     std::function<void(const juce::String&)> stemsFolderChanged,
                                     std::function<void(const juce::File&)> inputFolderChanged, UpdateChecker& checker,
                                     std::function<juce::String()> updateAddress, bool isStandalone,
                                     ExportSettings exports)
    : font(f), onClose(std::move(close)), onSaveStemsPerProjectChanged(std::move(saveStemsChanged)),
      onDefaultFolderChanged(std::move(defaultFolderChanged)), getDefaultFolder(std::move(defaultFolder)),
      onKnobModeChanged(std::move(knobModeChanged)), getStemsFolder(std::move(stemsFolder)),
      onStemsFolderChanged(std::move(stemsFolderChanged)), onInputFolderChanged(std::move(inputFolderChanged)),
      buttonLookAndFeel(f), comboLookAndFeel(f), standalone(isStandalone), exportSettings(std::move(exports)),
      updateChecker(checker), getUpdateAddress(std::move(updateAddress))
{
    if (!standalone)
    {
        saveStemsPerProjectToggle.setToggleState(true, juce::dontSendNotification);
        saveStemsPerProjectToggle.onClick = [this] {
            if (onSaveStemsPerProjectChanged)
                onSaveStemsPerProjectChanged(saveStemsPerProjectToggle.getToggleState());
        };
        saveStemsPerProjectToggle.setLookAndFeel(&buttonLookAndFeel);
        addAndMakeVisible(saveStemsPerProjectToggle);

        showStemsButton.onClick = [this] { showStems(); };
        setStemFolderButton.onClick = [this] { chooseStemFolder(); };
        for (auto* b : { &showStemsButton, &setStemFolderButton })
        {
            b->setLookAndFeel(&buttonLookAndFeel);
            addAndMakeVisible(*b);
        }
    }
    else
    {
        setUpLabel(exportLabel, "Export:", font);
        addAndMakeVisible(exportLabel);
        exportModeCombo.addItem("Raw stems", 1);
        exportModeCombo.addItem("Processed stems", 2);
        if (exportSettings.getExportMode)
            exportModeCombo.setSelectedId(exportSettings.getExportMode(), juce::dontSendNotification);
        exportModeCombo.onChange = [this] {
            if (exportSettings.onExportModeChanged)
                exportSettings.onExportModeChanged(exportModeCombo.getSelectedId());
        };
        exportModeCombo.setLookAndFeel(&comboLookAndFeel);
        addAndMakeVisible(exportModeCombo);

        if (exportSettings.getExportMixedAudio)
            exportMixedAudioToggle.setToggleState(exportSettings.getExportMixedAudio(), juce::dontSendNotification);
        exportMixedAudioToggle.onClick = [this] {
            if (exportSettings.onExportMixedAudioChanged)
                exportSettings.onExportMixedAudioChanged(exportMixedAudioToggle.getToggleState());
        };
        if (exportSettings.getReturnToZero)
            returnToZeroToggle.setToggleState(exportSettings.getReturnToZero(), juce::dontSendNotification);
        returnToZeroToggle.onClick = [this] {
            if (exportSettings.onReturnToZeroChanged)
                exportSettings.onReturnToZeroChanged(returnToZeroToggle.getToggleState());
        };
        for (auto* t : { &exportMixedAudioToggle, &returnToZeroToggle })
        {
            t->setLookAndFeel(&buttonLookAndFeel);
            addAndMakeVisible(*t);
        }
    }

    setUpLabel(knobModeLabel, "Knob mode:", font);
    addAndMakeVisible(knobModeLabel);
    knobModeCombo.addItem("Circular", 1);
    knobModeCombo.addItem("Linear", 2);
    knobModeCombo.onChange = [this] {
        if (onKnobModeChanged)
            onKnobModeChanged(knobModeCombo.getSelectedId());
    };
    knobModeCombo.setLookAndFeel(&comboLookAndFeel);
    addAndMakeVisible(knobModeCombo);

    setUpLabel(defaultFolderLabel, "Default Kestrova Folder:", font);
    addAndMakeVisible(defaultFolderLabel);
    setDefaultFolderButton.onClick = [this] { chooseDefaultFolder(); };
    setDefaultFolderButton.setLookAndFeel(&buttonLookAndFeel);
    addAndMakeVisible(setDefaultFolderButton);

    backButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    backButton.setLookAndFeel(&buttonLookAndFeel);
    addAndMakeVisible(backButton);

    setUpLabel(versionLabel, juce::String("Version: ") + release, font);
    versionLabel.setJustificationType(juce::Justification::centredRight);
    addAndMakeVisible(versionLabel);

    checkVersionButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    checkVersionButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    checkVersionButton.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    checkVersionButton.setClickingTogglesState(false);
    checkVersionButton.onClick = [this] {
        if (!checkVersionButton.isEnabled())
            return;
        checkVersionButton.setEnabled(false);
        checkForNewVersion();
    };
    addAndMakeVisible(checkVersionButton);

    setUpLabel(stemFormatLabel, "Stem Format:", font);
    stemFormatLabel.setName("StemFormatLabel");
    addAndMakeVisible(stemFormatLabel);
    stemFormatCombo.addItem("WAV", 1);
    stemFormatCombo.addItem("FLAC", 2);
    stemFormatCombo.onChange = [this] {
        if (onStemFormatChanged)
            onStemFormatChanged(stemFormatCombo.getSelectedId() - 1);
    };
    stemFormatCombo.setLookAndFeel(&comboLookAndFeel);
    addAndMakeVisible(stemFormatCombo);
}

SettingsComponent::~SettingsComponent()
{
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &saveStemsPerProjectToggle, &showStemsButton, &setStemFolderButton, &knobModeCombo, &setDefaultFolderButton,
             &backButton, &checkVersionButton, &stemFormatCombo, &exportModeCombo, &exportMixedAudioToggle,
             &returnToZeroToggle })
        c->setLookAndFeel(nullptr);
}

void SettingsComponent::resized()
{
    const int H = getHeight();
    backButton.setBounds(20, 20, 60, 30);
    const int firstRow = backButton.getHeight() + 40;
    int knobRow = backButton.getHeight() + 30 + 60;
    if (standalone)
    {
        exportLabel.setBounds(20, firstRow, 60, 30);
        exportModeCombo.setBounds(80, firstRow, 150, 30);
        exportMixedAudioToggle.setBounds(20, firstRow + 40, 180, 30);
        returnToZeroToggle.setBounds(210, firstRow + 40, 160, 30);
        knobRow += 40;
    }
    else
    {
        saveStemsPerProjectToggle.setBounds(20, firstRow, 200, 30);
        showStemsButton.setBounds(200, firstRow, 120, 30);
        setStemFolderButton.setBounds(340, firstRow, 145, 30);
    }
    knobModeLabel.setBounds(20, knobRow, 100, 30);
    knobModeCombo.setBounds(110, knobRow, 150, 30);
    const int folderRow = knobRow + knobModeCombo.getHeight() + 20;
    defaultFolderLabel.setBounds(20, folderRow, 145, 30);
    setDefaultFolderButton.setBounds(175, folderRow, 50, 30);
    const int formatRow = folderRow + 50;
    stemFormatLabel.setBounds(20, formatRow, 100, 30);
    stemFormatCombo.setBounds(110, formatRow, 150, 30);
    versionLabel.setBounds(10, H - 30, 100, 20);
    checkVersionButton.setBounds(versionLabel.getRight() + 10, H - 30, 150, 20);
}

void SettingsComponent::checkForNewVersion()
{
    UpdateChecker::Request request;
    if (getUpdateAddress)
        request.address = getUpdateAddress();
    if (!updateChecker.start(request, UpdateChecker::showResult))
        showBox(juce::MessageBoxIconType::WarningIcon, "Update Check Failed", "Could not retrieve version information.");
}

StemsFolderMove::Outcome SettingsComponent::moveStemsFolderTo(const juce::File& chosen)
{
    const auto stems = juce::File(getStemsFolder ? getStemsFolder() : juce::String());
    const auto outcome = StemsFolderMove::move(chosen, stems);
    // Once the copy exists it is the one to use, even when the old folder stays.
    if (outcome.copied())
    {
        if (onStemsFolderChanged)
            onStemsFolderChanged(outcome.stemsFolder.getFullPathName());
        if (onInputFolderChanged)
            onInputFolderChanged(outcome.inputFolder);
    }
    const bool ok = outcome.result == StemsFolderMove::Result::moved;
    showBox(ok ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon, "Set Stem Folder",
            StemsFolderMove::messageFor(outcome.result));
    return outcome;
}

void SettingsComponent::chooseFolder(const juce::String& title, const juce::File& start,
                                     std::function<void(SettingsComponent&, const juce::File&)> chosen)
{
    fileChooser = std::make_unique<juce::FileChooser>(title, start, juce::String(), true);
    juce::Component::SafePointer<SettingsComponent> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [self, chosen = std::move(chosen)](const juce::FileChooser& chooser) {
                                 const auto result = chooser.getResult();
                                 if (self == nullptr || result.getFullPathName().isEmpty() || !result.isDirectory())
                                     return;
                                 chosen(*self, result);
                             });
}

void SettingsComponent::chooseStemFolder()
{
    chooseFolder("Select new root folder for stems", juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                 [](SettingsComponent& page, const juce::File& folder) { page.moveStemsFolderTo(folder); });
}

bool SettingsComponent::showStems()
{
    const auto path = getStemsFolder ? getStemsFolder() : juce::String();
    const juce::File folder(path);
    if (path.isEmpty() || !folder.isDirectory())
    {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Stems Folder Not Found",
                                               juce::CharPointer_UTF8("The stems location doesn\xe2\x80\x99t exist or is invalid."));
        return false;
    }
    // The file manager opens the folder itself; it is never handed to a shell.
    return DesktopLauncher::openFolder(folder);
}

void SettingsComponent::chooseDefaultFolder()
{
    const auto start = getDefaultFolder ? getDefaultFolder() : juce::String();
    chooseFolder("Select Default Kestrova Folder", juce::File::isAbsolutePath(start) ? juce::File(start) : juce::File(),
                 [](SettingsComponent& page, const juce::File& folder) {
                     if (page.onDefaultFolderChanged)
                         page.onDefaultFolderChanged(folder.getFullPathName());
                 });
}
