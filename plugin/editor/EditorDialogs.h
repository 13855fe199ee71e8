#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

class JobClient;
class PexoraAudioProcessor;

// The standalone window's file dialogs and drops: an audio file to separate
// (chosen or dropped) and the folder to export the stems into. Each remembers
// its last folder in the user settings.
class EditorDialogs
{
public:
    struct Window
    {
        juce::Component& editor; // the dialogs' callbacks end with it
        std::function<JobClient*()> jobClient;
        std::function<bool()> hasStemsToExport;
        std::function<void(const juce::String&, const juce::String&)> showAlert;
    };

    EditorDialogs(PexoraAudioProcessor& processor, Window window);

    void chooseAudioFile();
    void chooseExportFolder();

    // Audio files the window takes by drop: one WAV, MP3, AIFF or FLAC file.
    static bool isAudioFileDrop(const juce::StringArray& files);
    void audioFileDropped(const juce::File& file);

private:
    juce::String lastFolder(const char* key) const;
    void rememberFolder(const char* key, const juce::File& folder);

    PexoraAudioProcessor& processor;
    Window window;
    std::unique_ptr<juce::FileChooser> fileChooser;
};
