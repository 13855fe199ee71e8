/*
 * Turns presses of one button and the steps of the window's timer into recording in a host or
 * playback in the standalone application. In a host a press arms the processor, tickInHost()
 * watches the processor's flags, and when a recording is seen to end, endOfRecording() starts its
 * job. In the standalone a press drives the StandaloneTransport, while tickInStandalone() copies
 * its position to the waveform and jumps back for loops. recordArmed, wasRecording and
 * playWaitTicks carry the state from one press or tick to the next.
 */
#include "editor/transport/RecordTransport.h"

#include "editor/transport/TransportBar.h"
#include "editor/waveform/WaveformPanel.h"
#include "jobclient/JobClient.h"
#include "processor/PexoraAudioProcessor.h"

#include <limits>

RecordTransport::RecordTransport(PexoraAudioProcessor& p, bool isStandalone, Window w)
    : processor(p), standalone(isStandalone), window(std::move(w))
{
    // Taken from the processor so that a recording already running is still seen to end, even if
    // it stops before the first tick.
    wasRecording = processor.isRecording.load();
    if (standalone)
    {
        standalonePlayHead = std::make_unique<StandaloneTransport>(processor);
        // Audio callbacks run under this lock, so the play head is not swapped in the middle of a
        // block.
        const juce::ScopedLock lock(processor.getCallbackLock());
        processor.setPlayHead(standalonePlayHead.get());
    }
    window.waveform.onSeek = [this](int sample) {
        if (standalonePlayHead != nullptr)
            standalonePlayHead->setPosition(sample);
    };
}

// The processor holds a bare pointer to the play head, which dies with this object, so the pointer
// is cleared first. A play head that someone else has set since is left in place.
RecordTransport::~RecordTransport()
{
    if (standalonePlayHead != nullptr)
    {
        const juce::ScopedLock lock(processor.getCallbackLock());
        if (processor.getPlayHead() == standalonePlayHead.get())
            processor.setPlayHead(nullptr);
    }
}

void RecordTransport::pressed()
{
    if (standalone)
        pressedInStandalone();
    else
        pressedInHost();
}

void RecordTransport::pressedInStandalone()
{
    if (standalonePlayHead == nullptr)
        return;
    auto& button = window.bar.transportButton;
    if (standalonePlayHead->isPlaying())
    {
        standalonePlayHead->stop();
        button.setToggleState(false, juce::dontSendNotification);
        auto* settings = processor.userSettings().file();
        // With no settings file, or with the option unset, the transport stays where it stopped.
        if (settings != nullptr && settings->getBoolValue("returnToZero", false))
            standalonePlayHead->setPosition(window.waveform.returnPosition());
    }
    else if (processor.stemsLoaded.load())
    {
        // The processor plays the transport's position less the latency and
        // its chains delay by the latency again: the last stem sample comes
        // out twice the latency after the stems' length.
        const auto end = processor.longestStemLength.load() + 2 * (juce::int64) processor.getLatencySamples();
        // From the end onwards, Play would stop again within its first block, so it starts over.
        // Stems of 480000 samples with a latency of 1024 end at 482048.
        if (standalonePlayHead->getPositionInSamples() >= end)
            standalonePlayHead->setPosition(0);
        processor.recordingStartSample.store(0);
        // The end is set before play(), so the first block already stops at the right place.
        standalonePlayHead->setEnd(end);
        standalonePlayHead->play();
        button.setToggleState(true, juce::dontSendNotification);
        // Starts the wait in checkOutputDeviceRuns(), which compares later positions with this
        // one.
        playStartPosition = standalonePlayHead->getPositionInSamples();
        playWaitTicks = 0;
    }
}

// The button has three meanings here: it ends a running recording, arms an idle window, or disarms
// one whose recording has not begun.
void RecordTransport::pressedInHost()
{
    auto& button = window.bar.transportButton;
    auto* jobClient = window.jobClient();
    if (processor.isRecording.load())
    {
        // Ends the recording with its last block; the file is complete.
        processor.setRecordReady(false, juce::File());
        // wasRecording is not cleared here: the next tick compares it with the processor's flag
        // and starts the job through endOfRecording().
        button.recordActive = false;
        button.setToggleState(false, juce::dontSendNotification);
        recordArmed = false;
        processor.wasPlaying = false;
        processor.isPlaying.store(false);
        window.enableControls(true);
    }
    else if (!recordArmed)
    {
        processor.create_audio_folder();
        if (jobClient != nullptr)
            jobClient->allowCancel();
        window.waveform.restartAt(0);
        // Both folders are emptied before arming. The output folder is left alone if the input
        // folder could not be cleared, and without a job client the clearing is skipped.
        if (jobClient != nullptr && (!jobClient->clearTempInputDirectory() || !jobClient->clearOutputDirectory()))
        {
            window.showAlert("Recording",
                             "The project's folders are not the plug-in's own; nothing was deleted or recorded.");
            return;
        }
        // The early return above keeps the stems as they were; from here on they count as
        // unloaded, even if arming fails.
        processor.stemsLoaded.store(false);
        if (!processor.setRecordReady(true, processor.inputFolder.getChildFile("input.flac")))
        {
            // The processor has told the user why; the window stays idle.
            window.enableControls(true);
            return;
        }
        // Set only after the processor has accepted the file, so a refusal leaves nothing armed or
        // blinking.
        recordArmed = true;
        blinkCounter = 0;
        button.recordActive = true;
        button.setToggleState(true, juce::dontSendNotification);
        window.waveform.clearLive();
        window.enableControls(false);
        window.repaint();
    }
    else
    {
        // No recording has run, so no job follows the disarming.
        recordArmed = false;
        processor.setRecordReady(false, juce::File());
        button.recordActive = false;
        button.setToggleState(false, juce::dontSendNotification);
        window.enableControls(true);
    }
}

void RecordTransport::tick()
{
    if (!standalone)
        tickInHost();
    else if (standalonePlayHead != nullptr)
        tickInStandalone();
}

void RecordTransport::tickInHost()
{
    auto& button = window.bar.transportButton;
    // Each flag is read once, so the whole tick works from one value even if the audio thread
    // changes it meanwhile.
    const bool recording = processor.isRecording.load();
    const bool playing = processor.isPlaying.load();

    if (recordArmed && !recording)
    {
        // The counter goes round from 0 to 19: the button is lit for 0 to 9 and dark for 10 to 19.
        blinkCounter = (blinkCounter + 1) % blinkPeriod;
        button.recordActive = blinkCounter < blinkPeriod / 2;
        if (button.recordActive)
            button.setToggleState(true, juce::dontSendNotification);
        button.repaint();
    }
    else if (recording)
    {
        button.recordActive = true;
        button.setToggleState(true, juce::dontSendNotification);
        button.repaint();
    }

    // Catches the step from recording to not recording, whether a press or the processor ended it.
    // wasRecording is updated only after this test.
    if (!recording && wasRecording)
        endOfRecording();

    if (recording)
        window.waveform.readLiveInput();
    wasRecording = recording;

    const auto pos = processor.currentHostPosition.load();
    const auto s = processor.recordingStartSample.load();
    const auto n = processor.longestStemLength.load();
    // The host's position is turned into one within the stems, or -1 outside them. With a start of
    // 48000 and a length of 480000, position 72000 gives 24000, while 40000 and 528000 both give
    // -1.
    window.waveform.setPlayhead(
        (pos >= s && pos < s + n) ? (int) std::min<juce::int64>(pos - s, std::numeric_limits<int>::max()) : -1);

    window.updateMeters(playing);
}

void RecordTransport::tickInStandalone()
{
    auto& waveform = window.waveform;
    waveform.setPlayhead((int) standalonePlayHead->getPositionInSamples());
    // Runs before isPlaying() is read below, because it may stop the transport.
    checkOutputDeviceRuns();
    const bool playing = standalonePlayHead->isPlaying();
    window.bar.transportButton.playActive = playing;
    window.bar.transportButton.repaint();
    if (playing)
    {
        waveform.followPlayhead();
        window.updateMeters(true);
    }
    else
        window.silenceMeters();
    // A negative result means there is nothing to jump back to. Otherwise the drawn playhead moves
    // along with the transport, without waiting for the next tick.
    const int loopStart = waveform.loopStartIfPastSelection();
    if (loopStart >= 0)
    {
        waveform.setPlayhead(loopStart);
        standalonePlayHead->setPosition(loopStart);
    }
}

void RecordTransport::endOfRecording()
{
    auto& button = window.bar.transportButton;
    wasRecording = false;
    button.recordActive = false;
    button.repaint();
    button.setToggleState(false, juce::dontSendNotification);
    recordArmed = false;
    window.bar.progressValue = 0.0;
    window.waveform.setReady(false);
    window.repaint();
    auto* jobClient = window.jobClient();
    // The job client is fetched anew at each use and may be null. While the window shuts down, no
    // new job is started.
    if (!window.shuttingDown() && jobClient != nullptr)
        jobClient->startRecordedJob();
}

void RecordTransport::checkOutputDeviceRuns()
{
    // Only an open output device runs the blocks that move the transport.
    if (playWaitTicks < 0 || standalonePlayHead == nullptr)
        return;
    // A moved position proves that blocks are running, and a stopped transport has nothing to wait
    // for; either ends the wait.
    if (!standalonePlayHead->isPlaying() || standalonePlayHead->getPositionInSamples() != playStartPosition)
    {
        playWaitTicks = -1;
        return;
    }
    // Ticks 1 to 9 without movement only count; the tenth gives up.
    if (++playWaitTicks < noDeviceTicks)
        return;
    // The wait ends before the alert, so one press of Play warns at most once.
    playWaitTicks = -1;
    standalonePlayHead->stop();
    window.bar.transportButton.playActive = false;
    window.bar.transportButton.setToggleState(false, juce::dontSendNotification);
    window.showAlert("No Audio Output", "No audio output device is open, so nothing can be played. Choose an output "
                                        "device in the Options menu's audio settings and press Play again.");
}

// Resets only the button and recordArmed; the processor is not called.
void RecordTransport::resetAfterCancel()
{
    auto& button = window.bar.transportButton;
    button.recordActive = false;
    button.setToggleState(false, juce::dontSendNotification);
    recordArmed = false;
    button.repaint();
}

// Rewinds without stopping, so a playing transport goes on from 0. In a host there is no play head
// and nothing happens.
void RecordTransport::showStemsLoaded()
{
    if (standalonePlayHead != nullptr)
        standalonePlayHead->setPosition(0);
}

void RecordTransport::showStemsUnloaded()
{
    // In a host the button stands for recording, so unloaded stems leave it alone.
    if (!standalone)
        return;
    if (standalonePlayHead != nullptr)
    {
        // Stopped before the rewind, so that a following block does not move the position off 0
        // again.
        standalonePlayHead->stop();
        standalonePlayHead->setPosition(0);
    }
    window.bar.transportButton.playActive = false;
    window.bar.transportButton.setToggleState(false, juce::dontSendNotification);
}
