/*
 * Lets the user pick or drop an audio file to load, or pick a folder for the exported stems. The
 * choosers open asynchronously: the method returns at once and the rest runs in a callback, which
 * first checks that the window still exists and that the choice is real. Chosen folders are kept
 * in the user settings, and the actual work goes to the job client or the processor.
 */
#include "editor/EditorDialogs.h"

#include "jobclient/JobClient.h"
#include "processor/PexoraAudioProcessor.h"

EditorDialogs::EditorDialogs(PexoraAudioProcessor& p, Window w) : processor(p), window(std::move(w)) {}

juce::String EditorDialogs::lastFolder(const char* key) const
{
    // The home folder is the answer both when there is no settings file and when the key has not
    // been stored yet.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    auto* settings = processor.userSettings().file();
    return settings != nullptr ? settings->getValue(key, home) : home;
}

void EditorDialogs::rememberFolder(const char* key, const juce::File& folder)
{
    if (auto* settings = processor.userSettings().file())
    {
        settings->setValue(key, folder.getFullPathName());
        settings->saveIfNeeded();
    }
}

void EditorDialogs::chooseAudioFile()
{
    if (window.jobClient() == nullptr)
        return;
    // Held in a member because the chooser has to outlive this call; it must still exist while its
    // dialog is open.
    fileChooser = std::make_unique<juce::FileChooser>("Select an audio file...",
                                                      juce::File(lastFolder("lastUsedImportDirectory")),
                                                      "*.wav;*.mp3;*.aiff;*.aif;*.flac", true);
    // Turns null when the editor is deleted. The callback captures a bare this as well, so it
    // tests this pointer before it uses any member.
    juce::Component::SafePointer<juce::Component> alive(&window.editor);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [this, alive](const juce::FileChooser& chooser) {
                                 const auto file = chooser.getResult();
                                 // Cancelling the dialog yields an empty File, which fails
                                 // existsAsFile() and ends here.
                                 if (alive == nullptr || !file.existsAsFile())
                                     return;
                                 rememberFolder("lastUsedImportDirectory", file.getParentDirectory());
                                 // A loaded file gets the project folders a recording would.
                                 processor.create_audio_folder();
                                 // Asked for again, since the client found before the dialog
                                 // opened may be gone by now.
                                 if (auto* jobClient = window.jobClient())
                                     jobClient->loadAudioFile(file, true);
                             });
}

void EditorDialogs::chooseExportFolder()
{
    if (!window.hasStemsToExport())
    {
        // Reached only while the button's state lags behind a new load.
        window.showAlert("Export",
                         "There are no separated stems to export. Load an audio file and let it separate first.");
        return;
    }
    fileChooser = std::make_unique<juce::FileChooser>("Select a folder to export the stems...",
                                                      juce::File(lastFolder("lastUsedExportDirectory")), "*", true);
    juce::Component::SafePointer<juce::Component> alive(&window.editor);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [this, alive](const juce::FileChooser& chooser) {
                                 const auto folder = chooser.getResult();
                                 if (alive == nullptr || folder.getFullPathName().isEmpty() || !folder.isDirectory())
                                     return;
                                 rememberFolder("lastUsedExportDirectory", folder);
                                 // The stems can be unloaded while the dialog is open, so the test
                                 // made at the start is repeated before the export.
                                 if (!window.hasStemsToExport())
                                 {
                                     window.showAlert("Export", "The stems were unloaded before the export could "
                                                                "start; nothing was exported.");
                                     return;
                                 }
                                 processor.exportAudio(folder);
                             });
}

bool EditorDialogs::isAudioFileDrop(const juce::StringArray& files)
{
    if (files.size() != 1)
        return false;
    // Lower-cased first, so "Take.WAV" passes. The list matches the filter of chooseAudioFile(),
    // and the two need to change together.
    const auto ext = juce::File(files[0]).getFileExtension().toLowerCase();
    return ext == ".wav" || ext == ".mp3" || ext == ".aiff" || ext == ".aif" || ext == ".flac";
}

void EditorDialogs::audioFileDropped(const juce::File& file)
{
    auto* jobClient = window.jobClient();
    if (jobClient == nullptr || !file.existsAsFile())
        return;
    // The folders come before the load, as for a chosen file. Unlike chooseAudioFile(), a drop
    // leaves the remembered import folder unchanged.
    processor.create_audio_folder();
    jobClient->loadAudioFileFromFile(file);
}
