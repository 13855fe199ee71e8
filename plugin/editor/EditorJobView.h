#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "jobclient/JobView.h"

class RecordTransport;
class TransportBar;
class WaveformPanel;

// A separation job's view of the plug-in window: the progress bar, the
// transport, the waveform band, alerts, and what the window knows of the
// last separation.
class EditorJobView : public JobView
{
public:
    struct Window
    {
        juce::Component& editor;
        TransportBar& bar;
        WaveformPanel& waveform;
        RecordTransport& transport;
        const bool standalone;
        std::function<void(bool)> enableControls;
        std::function<void()> computeWaveform;
        std::function<juce::StringArray()> stemFileNames;
        std::function<int()> stemFileFormat;
    };

    explicit EditorJobView(Window window);

    void postToMessageThread(std::function<void()> call) override;
    void showBusy(bool busy) override;
    void showProgress(double value) override;
    void setProgressBarEnabled(bool enabled) override;
    void enableControls(bool enabled) override { window.enableControls(enabled); }
    void setTransportEnabled(bool enabled) override;
    void resetTransportAfterCancel() override;
    void showAlert(const juce::String& title, const juce::String& message) override;
    void setWaveformReady(bool ready) override;
    void computeWaveform() override { window.computeWaveform(); }
    void showStemsLoaded(juce::int64 longestStemLength, const juce::String& processedMode) override;
    void repaintEditor() override { window.editor.repaint(); }
    void showStemsUnloaded() override;
    juce::String currentModeText() override;
    juce::StringArray stemFileNames() override { return window.stemFileNames(); }
    int stemFileFormat() override { return window.stemFileFormat(); }

    bool isProcessing() const noexcept { return processing; }
    // Whether the stems of a separation exist, and the mode it ran in.
    bool hasProcessedAudio() const noexcept { return processedAudio; }
    const juce::String& processedMode() const noexcept { return lastProcessedMode; }
    void restoreProcessed(bool processed, const juce::String& mode);

private:
    friend class PexoraAudioProcessorEditorTestPeer;

    Window window;
    bool processing = false;
    bool processedAudio = false;
    juce::String lastProcessedMode;
    // The last alert the window showed (title and text).
    juce::String lastAlertTitle, lastAlertMessage;
};
