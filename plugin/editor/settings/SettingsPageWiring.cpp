#include "editor/settings/SettingsPageWiring.h"

#include "processor/ProjectFolders.h"
#include "processor/UserSettings.h"

std::unique_ptr<SettingsComponent> createSettingsPage(const SettingsPageWiring& wiring)
{
    auto& userSettings = wiring.userSettings;
    auto& folders = wiring.folders;
    // Looked up at every use, as the framework may replace the file.
    const auto settings = [&userSettings] { return userSettings.file(); };
    const auto save = [settings](const juce::String& key, const juce::var& value) {
        if (auto* s = settings())
        {
            s->setValue(key, value);
            s->saveIfNeeded();
        }
    };

    SettingsComponent::ExportSettings exports;
    if (wiring.standalone)
    {
        exports.getExportMode = [settings] {
            return settings() != nullptr ? settings()->getIntValue("exportMode", 1) : 1;
        };
        exports.onExportModeChanged = [save](int m) { save("exportMode", m); };
        exports.getExportMixedAudio = [settings] {
            return settings() != nullptr && settings()->getBoolValue("exportMixedAudio", false);
        };
        exports.onExportMixedAudioChanged = [save](bool on) { save("exportMixedAudio", on); };
        exports.getReturnToZero = [settings] {
            return settings() != nullptr && settings()->getBoolValue("returnToZero", false);
        };
        exports.onReturnToZeroChanged = [save](bool on) { save("returnToZero", on); };
    }

    auto page = std::make_unique<SettingsComponent>(
        wiring.font, wiring.onClose, [save](bool on) { save("saveStemsPerProject", on); },
        [save](const juce::String& folder) { save("DefaultVEKFolder", folder); },
        [settings] { return settings() != nullptr ? settings()->getValue("DefaultVEKFolder", {}) : juce::String(); },
        [save, changed = wiring.onKnobModeChanged](int m) {
            save("knobMode", m);
            if (changed)
                changed(m);
        },
        [&folders] { return folders.stemsFolder.getFullPathName(); },
        [&folders](const juce::String& path) { folders.stemsFolder = juce::File(path); },
        [&folders](const juce::File& folder) {
            folders.inputFolder = folder;
            folders.inputAudioFile = folder.getChildFile("input.flac");
        },
        wiring.updateChecker,
        [settings] {
            return settings() != nullptr
                       ? settings()->getValue(UpdateChecker::addressKey, UpdateChecker::defaultAddress)
                       : juce::String(UpdateChecker::defaultAddress);
        },
        wiring.standalone, exports);

    page->onStemFormatChanged = [save, changed = wiring.onStemFormatChanged](int index) {
        save("stemFileFormat", index);
        if (changed)
            changed(index);
    };
    page->stemFormatCombo.setSelectedId(wiring.stemFormatIndex + 1, juce::dontSendNotification);
    if (auto* s = settings())
    {
        page->saveStemsPerProjectToggle.setToggleState(s->getBoolValue("saveStemsPerProject", true),
                                                       juce::dontSendNotification);
        page->knobModeCombo.setSelectedId(s->getIntValue("knobMode", 2), juce::dontSendNotification);
    }
    return page;
}
