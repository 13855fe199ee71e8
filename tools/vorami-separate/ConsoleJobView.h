#pragma once

#include "jobclient/JobView.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

// A job's window in a terminal: a progress bar on standard error, alerts as
// error lines, and the main thread standing in for the message thread.
// Once the user has interrupted the job, the bar stops and a failure is
// taken for the interruption's doing (the engine shares the terminal's
// signals), not reported.
class ConsoleJobView : public JobView
{
public:
    ConsoleJobView(juce::String title, bool flacStems, const std::atomic<int>& interruptions);

    void postToMessageThread(std::function<void()> call) override;
    // Runs the posted calls, waiting up to timeoutMs for the first one.
    void runPostedCalls(int timeoutMs);

    void showBusy(bool busy) override;
    void showProgress(double value) override;
    void setProgressBarEnabled(bool) override {}
    void enableControls(bool) override {}
    void setTransportEnabled(bool) override {}
    void resetTransportAfterCancel() override { cancelled = true; }
    void showAlert(const juce::String& title, const juce::String& message) override;
    void setWaveformReady(bool) override {}
    void computeWaveform() override {}
    void showStemsLoaded(juce::int64, const juce::String&) override { succeeded = true; }
    void repaintEditor() override {}
    juce::String currentModeText() override { return "Drum Track"; }
    static juce::StringArray sevenStemNames();
    // Ends a bar drawn in place, so that the next text starts on its own line.
    void endProgressLine();
    juce::StringArray stemFileNames() override { return sevenStemNames(); }
    int stemFileFormat() override { return flac ? 1 : 0; }

    bool succeeded = false;
    bool cancelled = false;
    bool failed = false; // a failure was reported before any interruption

private:
    void drawBar(double value);

    juce::String title;
    bool flac;
    bool terminal;
    const std::atomic<int>& interruptions;
    int lastPercent = -1;
    bool barOpen = false;
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> queue;
};
