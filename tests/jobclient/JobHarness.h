#pragma once

#include "jobclient/JobTarget.h"
#include "jobclient/JobView.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <mutex>

// The window side of a job without a window: posted calls queue up until
// the test thread, standing in for the message thread, pumps them.
class RecordingView : public JobView
{
public:
    // May be called from any thread, since the queue is the one part of the view that the mutex
    // guards.
    void postToMessageThread(std::function<void()> call) override;
    // Runs posted calls until the condition holds or the time runs out.
    bool pumpUntil(const std::function<bool()>& condition, int timeoutMs);
    // Pumps with a condition that is never true, so it lasts at least the given time.
    void pumpFor(int ms);

    void showBusy(bool isBusy) override { busy = isBusy; }
    void showProgress(double value) override { progress.add(value); }
    void setProgressBarEnabled(bool enabled) override { progressBarEnabled = enabled; }
    void enableControls(bool enabled) override { controlsEnabled = enabled; }
    void setTransportEnabled(bool enabled) override { transportEnabled = enabled; }
    void resetTransportAfterCancel() override { ++transportResets; }
    void showAlert(const juce::String& title, const juce::String& message) override
    {
        alerts.add(title + ": " + message);
    }
    void setWaveformReady(bool ready) override { waveformReady = ready; }
    void computeWaveform() override { ++waveformsComputed; }
    void showStemsLoaded(juce::int64 length, const juce::String& mode) override
    {
        stemsLength = length;
        processedMode = mode;
    }
    void repaintEditor() override {}
    juce::String currentModeText() override { return "Drum Track"; }
    // Base names without an extension; loadStems in the target below tries each as .wav, then as
    // .flac.
    juce::StringArray stemFileNames() override { return { "kick", "snare", "hh", "toms", "ride", "crash", "other" }; }
    int stemFileFormat() override { return flac ? 1 : 0; }

    // These fields have no lock, so they should be touched on the pumping thread, or once the job
    // has ended.
    bool busy = false;
    bool progressBarEnabled = true;
    bool controlsEnabled = true;
    bool transportEnabled = true;
    bool waveformReady = false;
    bool flac = false;
    int transportResets = 0;
    int waveformsComputed = 0;
    // Stays at -1 until showStemsLoaded is called, which tells "never shown" from a length of 0.
    juce::int64 stemsLength = -1;
    juce::String processedMode;
    juce::Array<double> progress;
    juce::StringArray alerts;

private:
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
};

// The processor side of a job: plug-in-like project folders in the sandbox
// and stem loading that counts the stem files it finds.
class RecordingTarget : public JobTarget
{
public:
    explicit RecordingTarget(const juce::File& projectRoot);

    juce::File inputFolder() override { return input; }
    juce::File stemsFolder() override { return stems; }
    juce::File lastRecordingFile() override { return recording; }
    double sampleRate() override { return 48000.0; }
    bool isStandalone() override { return false; }
    void setStemsLoaded(bool loaded) override { stemsLoaded = loaded; }
    void loadStems(const juce::File& folder, const juce::StringArray& names) override;
    juce::int64 longestStemLength() override { return longest; }
    void setInputAudioFile(const juce::File& file) override { inputAudioFile = file; }
    void markProcessed(const juce::String& mode) override { processedMode = mode; }
    void stopRecording() override { ++recordingStops; }

    // The constructor sets input and stems; recording stays an empty File unless a test assigns
    // one.
    juce::File input, stems, recording;
    // Atomic so that a test can poll them while a job loads on another thread. loadStems resets
    // two of them and then builds them up file by file, so a reading taken midway is partial.
    std::atomic<bool> stemsLoaded { false };
    std::atomic<juce::int64> longest { 0 };
    std::atomic<int> loadedCount { 0 };
    juce::File inputAudioFile;
    juce::String processedMode;
    int recordingStops = 0;
};
