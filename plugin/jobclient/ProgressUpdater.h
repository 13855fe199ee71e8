#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class IPCClient;
class JobClient;

// The progress thread of one job: asks the engine for progress every poll
// period, hands each reading on, carries out a requested cancel and ends
// when the engine reports the job completed, failed or gone.
class ProgressUpdater : public juce::Thread
{
public:
    using ProgressCallback = std::function<void(double progress, bool completed)>;

    ProgressUpdater(int job, IPCClient* client, ProgressCallback progressCallback, JobClient* owner);
    ~ProgressUpdater() override;

    void run() override;

    // Signals the exit, wakes the thread and waits up to timeoutMs.
    bool stop(int timeoutMs);

    // The failure text an engine reply carries, or empty when it reports none.
    static juce::String failureIn(const juce::var& reply);

private:
    void poll();

    int job;
    IPCClient* client;
    ProgressCallback progressCallback;
    JobClient* owner;
};
