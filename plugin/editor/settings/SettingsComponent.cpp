/*
 * Builds the settings page, lays it out and passes changes to its owner through callbacks. The
 * settings themselves live outside: getters supply values to show, and the controls report new
 * ones. The constructor creates the export controls in standalone mode and the stem folder
 * controls otherwise, and resized must follow the same choice. Folder buttons go through
 * chooseFolder, whose asynchronous answer leads to moveStemsFolderTo or to the default folder
 * callback.
 */
#include "editor/settings/SettingsComponent.h"

#include "editor/settings/DesktopLauncher.h"
#include "editor/settings/UpdateChecker.h"

namespace
{
// The box is asynchronous: the call returns before the user has answered, so nothing after it may
// rely on the box being closed.
void showBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
             const juce::String& button = "OK")
{
    juce::AlertWindow::showMessageBoxAsync(icon, title, message, button);
}

void setUpLabel(juce::Label& label, const juce::String& text, juce::Font& font)
{
    // The text is set without notifying listeners. The 15-point height is the size at scale 1;
    // resized later replaces it with the scaled one.
    label.setText(text, juce::dontSendNotification);
    label.setFont(font.withHeight(15.0f));
}
} // namespace

// Callbacks may be empty, so they are tested before use. Controls of the mode that isn't active
// still exist as members but are never added to the page, which keeps them invisible without
// further checks.
SettingsComponent::SettingsComponent(
    juce::Font& f, std::function<void()> close, std::function<void(bool)> saveStemsChanged,
    std::function<void(const juce::String&)> defaultFolderChanged, std::function<juce::String()> defaultFolder,
    std::function<void(int)> knobModeChanged, std::function<juce::String()> stemsFolder,
    std::function<void(const juce::String&)> stemsFolderChanged,
    std::function<void(const juce::File&)> inputFolderChanged, UpdateChecker& checker,
    std::function<juce::String()> updateAddress, bool isStandalone, ExportSettings exports)
    : font(f), onClose(std::move(close)), onSaveStemsPerProjectChanged(std::move(saveStemsChanged)),
      onDefaultFolderChanged(std::move(defaultFolderChanged)), getDefaultFolder(std::move(defaultFolder)),
      onKnobModeChanged(std::move(knobModeChanged)), getStemsFolder(std::move(stemsFolder)),
      onStemsFolderChanged(std::move(stemsFolderChanged)), onInputFolderChanged(std::move(inputFolderChanged)),
      buttonLookAndFeel(f), comboLookAndFeel(f), standalone(isStandalone), exportSettings(std::move(exports)),
      updateChecker(checker), getUpdateAddress(std::move(updateAddress))
{
    if (!standalone)
    {
        // Set quietly, so that building the page doesn't report a change the user never made.
        saveStemsPerProjectToggle.setToggleState(true, juce::dontSendNotification);
        saveStemsPerProjectToggle.onClick = [this] {
            if (onSaveStemsPerProjectChanged)
                onSaveStemsPerProjectChanged(saveStemsPerProjectToggle.getToggleState());
        };
        // The control doesn't own its look-and-feel, which is a member of this page; the
        // destructor has to detach it again.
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
        // The getter's value is used directly as an item id, so it has to be 1 for raw or 2 for
        // processed stems; 0 would leave the box without a selection. The same ids go back through
        // onExportModeChanged.
        if (exportSettings.getExportMode)
            exportModeCombo.setSelectedId(exportSettings.getExportMode(), juce::dontSendNotification);
        exportModeCombo.onChange = [this] {
            if (exportSettings.onExportModeChanged)
                exportSettings.onExportModeChanged(exportModeCombo.getSelectedId());
        };
        exportModeCombo.setLookAndFeel(&comboLookAndFeel);
        addAndMakeVisible(exportModeCombo);

        // Without a getter the tick box keeps its own initial state. The value is shown without
        // notification, so it isn't written straight back to the settings.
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
    // The callback receives the item id itself, 1 for circular and 2 for linear, unlike the stem
    // format below, which is shifted to start at 0.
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
    // The folder set now; a long path is shortened with an ellipsis.
    defaultFolderPathLabel.setColour(juce::Label::textColourId, juce::Colours::lightgrey);
    // A minimum scale of 1 stops the label from squeezing the letters together to fit a long path.
    defaultFolderPathLabel.setMinimumHorizontalScale(1.0f);
    defaultFolderPathLabel.getProperties().set("elidesText", true);
    showDefaultFolder();
    addAndMakeVisible(defaultFolderPathLabel);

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
    // Item ids start at 1 because a combo box uses 0 for no selection, while the callback counts
    // from 0: WAV arrives as 0 and FLAC as 1. onStemFormatChanged isn't a constructor argument, so
    // until it is assigned a selection has no effect outside the box.
    stemFormatCombo.onChange = [this] {
        if (onStemFormatChanged)
            onStemFormatChanged(stemFormatCombo.getSelectedId() - 1);
    };
    stemFormatCombo.setLookAndFeel(&comboLookAndFeel);
    addAndMakeVisible(stemFormatCombo);
}

SettingsComponent::~SettingsComponent()
{
    // The look-and-feels are members of this page, and JUCE expects none of them to be in use when
    // destroyed. Detaching here, before any member is destroyed, makes the members' declaration
    // order irrelevant. Clearing a control that was never given one does no harm, so both modes
    // share the list. A new control that uses one of them must be added here.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &saveStemsPerProjectToggle, &showStemsButton, &setStemFolderButton, &knobModeCombo,
             &setDefaultFolderButton, &backButton, &checkVersionButton, &stemFormatCombo, &exportModeCombo,
             &exportMixedAudioToggle, &returnToZeroToggle })
        c->setLookAndFeel(nullptr);
}

void SettingsComponent::resized()
{
    // The page scales with the window, as the button texts do (they follow
    // the page's size): positions are base units times width / 800.
    const float s = getWidth() > 0 ? (float) getWidth() / 800.0f : 1.0f;
    // Results are cut to whole pixels: at a width of 1200 the scale is 1.5 and x 140 becomes 210,
    // while at 1000 the scale is 1.25 and 435 becomes 543, not 543.75.
    const auto sc = [s](int v) { return (int) ((float) v * s); };
    const auto place = [&sc](juce::Component& c, int x, int y, int w, int h) {
        c.setBounds(sc(x), sc(y), sc(w), sc(h));
    };
    // The height in base units, so that the bottom row can use place as well. A page of 1200 by
    // 600 has a bottom of 400, and the row at 370 lands at pixel 555, whatever the page's
    // proportions.
    const int bottom = (int) ((float) getHeight() / s);

    // Labels end where their controls begin: every combo box starts at x 140.
    const int controlX = 140;
    place(backButton, 20, 20, 70, 30);
    // The first row starts at 70, which is 20 units below the back button's lower edge.
    const int firstRow = 30 + 40;
    int knobRow = 30 + 30 + 60;
    if (standalone)
    {
        place(exportLabel, 20, firstRow, 110, 30);
        place(exportModeCombo, controlX, firstRow, 170, 30);
        // Tick-box texts keep their 15-point size in a small window, so
        // their rows are wide enough for that at the smallest scale.
        place(exportMixedAudioToggle, 20, firstRow + 40, 230, 30);
        place(returnToZeroToggle, 260, firstRow + 40, 190, 30);
        // The second row of export controls ends at 140, so the knob row moves from 120 to 160 and
        // keeps its 20-unit gap. The rows below are derived from knobRow and move along with it.
        knobRow += 40;
    }
    else
    {
        place(saveStemsPerProjectToggle, 20, firstRow, 260, 30);
        place(showStemsButton, 290, firstRow, 130, 30);
        place(setStemFolderButton, 435, firstRow, 175, 30);
    }
    place(knobModeLabel, 20, knobRow, 110, 30);
    place(knobModeCombo, controlX, knobRow, 170, 30);
    // Gives 170 in the plugin and 210 in standalone mode; the format row follows 50 units lower.
    const int folderRow = knobRow + 30 + 20;
    place(defaultFolderLabel, 20, folderRow, 190, 30);
    place(setDefaultFolderButton, 220, folderRow, 60, 30);
    // The path takes the rest of the 800-unit page except for a right margin of 20, which makes it
    // 490 units wide.
    place(defaultFolderPathLabel, 290, folderRow, juce::jmax(0, 800 - 20 - 290), 30);
    const int formatRow = folderRow + 50;
    place(stemFormatLabel, 20, formatRow, 110, 30);
    place(stemFormatCombo, controlX, formatRow, 170, 30);
    place(versionLabel, 10, bottom - 30, 120, 20);
    place(checkVersionButton, 140, bottom - 30, 170, 20);

    // Labels keep a font of their own and don't follow the page's size unless it is set here. For
    // the folder path this is also the one place that gives it the page's font. Including the
    // export label is harmless when it isn't shown.
    for (auto* label : { &exportLabel, &knobModeLabel, &defaultFolderLabel, &defaultFolderPathLabel, &stemFormatLabel,
                         &versionLabel })
        label->setFont(font.withHeight(15.0f * s));
}

void SettingsComponent::showDefaultFolder()
{
    // A missing getter is treated like an empty setting, and both show "(none set)".
    const auto folder = getDefaultFolder ? getDefaultFolder() : juce::String();
    defaultFolderPathLabel.setText(folder.isEmpty() ? juce::String("(none set)") : folder, juce::dontSendNotification);
    // The tooltip carries the whole path, since the label may show a shortened one; with no folder
    // it is empty and doesn't appear.
    defaultFolderPathLabel.setTooltip(folder);
}

void SettingsComponent::checkForNewVersion()
{
    UpdateChecker::Request request;
    if (getUpdateAddress)
        request.address = getUpdateAddress();
    // A start that returns false is reported here at once. The result handler passed along holds
    // no pointer to this page, so the handler itself doesn't need the page to stay open.
    if (!updateChecker.start(request, UpdateChecker::showResult))
        showBox(juce::MessageBoxIconType::WarningIcon, "Update Check Failed",
                "Could not retrieve version information.");
}

// Moves the stems into the chosen folder, tells the owner about the new locations and shows the
// result. The outcome is also returned, so a caller can examine it without the message box.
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
    // This test is stricter than copied() above: when the copy succeeded but the old folder
    // stayed, the new folder is already in use and the user still gets the warning icon.
    const bool ok = outcome.result == StemsFolderMove::Result::moved;
    showBox(ok ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon, "Set Stem Folder",
            StemsFolderMove::messageFor(outcome.result));
    return outcome;
}

void SettingsComponent::chooseFolder(const juce::String& title, const juce::File& start,
                                     std::function<void(SettingsComponent&, const juce::File&)> chosen)
{
    // The chooser has to outlive this method, because destroying it would end the open dialog;
    // hence the member. A later call replaces the previous chooser.
    fileChooser = std::make_unique<juce::FileChooser>(title, start, juce::String(), true);
    // The page can be closed while the dialog is open. The action therefore gets the page as an
    // argument after the null check, and callers should not capture this in it.
    juce::Component::SafePointer<SettingsComponent> self(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [self, chosen = std::move(chosen)](const juce::FileChooser& chooser) {
                                 const auto result = chooser.getResult();
                                 // A cancelled dialog gives an empty file and ends here without
                                 // calling the action, as does a choice that is no existing
                                 // folder.
                                 if (self == nullptr || result.getFullPathName().isEmpty() || !result.isDirectory())
                                     return;
                                 chosen(*self, result);
                             });
}

void SettingsComponent::chooseStemFolder()
{
    // The returned outcome can be dropped here because moveStemsFolderTo shows its own message.
    chooseFolder("Select new root folder for stems", juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                 [](SettingsComponent& page, const juce::File& folder) { page.moveStemsFolderTo(folder); });
}

// False means either that the folder is missing, which the user is told, or that the opener could
// not be started, which shows no box.
bool SettingsComponent::showStems()
{
    const auto path = getStemsFolder ? getStemsFolder() : juce::String();
    const juce::File folder(path);
    if (path.isEmpty() || !folder.isDirectory())
    {
        // The apostrophe is spelled out as UTF-8 bytes, so the text must pass through
        // CharPointer_UTF8; juce::String expects a plain char literal to be ASCII.
        juce::AlertWindow::showMessageBoxAsync(
            juce::MessageBoxIconType::WarningIcon, "Stems Folder Not Found",
            juce::CharPointer_UTF8("The stems location doesn\xe2\x80\x99t exist or is invalid."));
        return false;
    }
    // The file manager opens the folder itself; it is never handed to a shell.
    return DesktopLauncher::openFolder(folder);
}

void SettingsComponent::chooseDefaultFolder()
{
    const auto start = getDefaultFolder ? getDefaultFolder() : juce::String();
    // juce::File needs an absolute path, so an empty or relative setting opens the dialog without
    // a start folder.
    chooseFolder("Select Default Kestrova Folder", juce::File::isAbsolutePath(start) ? juce::File(start) : juce::File(),
                 [](SettingsComponent& page, const juce::File& folder) {
                     if (page.onDefaultFolderChanged)
                         page.onDefaultFolderChanged(folder.getFullPathName());
                     // Reads the folder back through the getter after the owner was told, so the
                     // label shows the setting now in force and not merely the choice. The order
                     // matters: refreshing first would show the old folder.
                     page.showDefaultFolder();
                 });
}
