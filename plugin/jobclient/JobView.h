#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// What a separation job shows and asks of its window. The editor implements
// it; tests and the command-line tool implement it without a window. Every
// member but postToMessageThread is called on the message thread only.
class JobView
{
public:
    virtual ~JobView() = default;

    // Runs the call later on the message thread; callable from any thread.
    virtual void postToMessageThread(std::function<void()> call) = 0;

    // Busy: progress bar shown (and repainted) while a job runs.
    virtual void showBusy(bool busy) = 0;
    virtual void showProgress(double value) = 0;
    virtual void setProgressBarEnabled(bool enabled) = 0;
    // Settings button, stem strips (and, disabling, closes open panels).
    virtual void enableControls(bool enabled) = 0;
    virtual void setTransportEnabled(bool enabled) = 0;
    // Clears the recording indication, toggles the button off without
    // notification and clears the recording-armed flag.
    virtual void resetTransportAfterCancel() = 0;
    virtual void showAlert(const juce::String& title, const juce::String& message) = 0;

    virtual void setWaveformReady(bool ready) = 0;
    // Builds the overview of the processor's current input file.
    virtual void computeWaveform() = 0;
    // The stems of a finished job are playable: waveform length, processed
    // flag and its copy of the mode, Reprocess button hidden.
    virtual void showStemsLoaded(juce::int64 longestStemLength, const juce::String& processedMode) = 0;
    virtual void repaintEditor() = 0;
    // A new input replaces the loaded stems: nothing is playable or
    // exportable until its job completes.
    virtual void showStemsUnloaded() {}

    // The mode selector's current text.
    virtual juce::String currentModeText() = 0;
    // "kick", "snare", "hh", "toms", "ride", "crash", "other".
    virtual juce::StringArray stemFileNames() = 0;
    // 0: WAV stems; any other value: FLAC.
    virtual int stemFileFormat() = 0;
};
