#pragma once

#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

#include "editor/transport/StandaloneTransport.h"

class JobClient;
class PexoraAudioProcessor;
class TransportBar;
class WaveformPanel;

// The transport button's behaviour. In a host it arms and stops the
// recording of the host's input (the button blinks while armed, shows red
// while recording, and the end of a recording starts its separation); in the
// standalone application it plays and stops the stems on the window's own
// play head, and warns when no output device runs the blocks.
class RecordTransport
{
public:
    // What the transport works on besides the processor.
    struct Window
    {
        TransportBar& bar;
        WaveformPanel& waveform;
        std::function<JobClient*()> jobClient;
        std::function<void(bool)> enableControls;
        std::function<void(const juce::String&, const juce::String&)> showAlert;
        // A new peak (true) or a decay step (false) for the meters.
        std::function<void(bool playing)> updateMeters;
        // Standalone, stopped: the meters fall silent.
        std::function<void()> silenceMeters;
        std::function<void()> repaint;
        std::function<bool()> shuttingDown;
    };

    RecordTransport(PexoraAudioProcessor& processor, bool standalone, Window window);
    ~RecordTransport();

    // The transport button (or the space bar in the standalone application).
    void pressed();
    // One step of the window's timer.
    void tick();

    // A cancelled job leaves nothing armed.
    void resetAfterCancel();
    // New stems play from their start; unloaded ones stop the play head.
    void showStemsLoaded();
    void showStemsUnloaded();

    bool isArmed() const noexcept { return recordArmed; }
    StandaloneTransport* standaloneTransport() const noexcept { return standalonePlayHead.get(); }

    // Timer steps of the blinking record button's period.
    static constexpr int blinkPeriod = 20;
    // Standalone: timer steps a Play waits for its first block.
    static constexpr int noDeviceTicks = 10;

private:
    friend class PexoraAudioProcessorEditorTestPeer;

    void pressedInHost();
    void pressedInStandalone();
    void tickInHost();
    void tickInStandalone();
    void endOfRecording();
    // Standalone: Play that no block follows means no output device runs.
    void checkOutputDeviceRuns();

    PexoraAudioProcessor& processor;
    const bool standalone;
    Window window;
    std::unique_ptr<StandaloneTransport> standalonePlayHead;
    bool recordArmed = false;
    int blinkCounter = 0;
    bool wasRecording = false;
    // Standalone play: ticks waited for the first block after Play (-1: not
    // waiting) and where the transport stood when Play was pressed.
    int playWaitTicks = -1;
    juce::int64 playStartPosition = 0;
};
