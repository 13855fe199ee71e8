#pragma once

#include "jobclient/JobFlags.h"

#include <juce_core/juce_core.h>

#include <functional>

class IPCClient;

// The progress thread of one job: asks the engine for progress every poll
// period, hands each reading on, carries out a requested cancel and ends
// when the engine reports the job completed, failed or gone. What it learns
// goes out through its callbacks, all called on the progress thread.
class ProgressUpdater : public juce::Thread
{
public:
    struct Timing
    {
        int replyTimeout = 5000;
        int pollPeriod = 50;
        // This long without an answer and the engine is taken as hung.
        int unansweredLimit = 30000;
    };

    struct Callbacks
    {
        std::function<void()> onStart; // first thing on the thread
        std::function<void(double progress, bool completed)> onProgress;
        std::function<void(const juce::String& message)> onLost; // the job cannot go on
        std::function<bool()> engineRunning;
        // The failure text when the engine has stopped: `what`, its status and last words.
        std::function<juce::String(const juce::String& what)> engineStoppedMessage;
        std::function<void()> carryOutCancel; // a cancel was requested
    };

    ProgressUpdater(IPCClient& client, JobFlags& flags, Timing timing, Callbacks callbacks);
    ~ProgressUpdater() override;

    void run() override;

    // Signals the exit, wakes the thread and waits up to timeoutMs.
    bool stop(int timeoutMs);

    // The failure text an engine reply carries, or empty when it reports none.
    static juce::String failureIn(const juce::var& reply);

private:
    void poll();
    // What to tell when the connection closed: how the engine ended, when it did.
    juce::String lostConnectionMessage();

    static constexpr int engineEndWait = 1000; // ms

    IPCClient& client;
    JobFlags& flags;
    const Timing timing;
    const Callbacks callbacks;
};
