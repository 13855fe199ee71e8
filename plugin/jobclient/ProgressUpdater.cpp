/*
 * Runs the polling loop of one separation job on its own thread. Each round checks the connection
 * and the engine process, sends the progress command, waits for the reply and turns it into a
 * callback; a requested cancel is looked at only after that. Completion, a reported failure, a
 * lost engine or a carried-out cancel ends the loop, and stop() can end it between these steps.
 */
#include "jobclient/ProgressUpdater.h"

#include "jobclient/EngineCommands.h"
#include "jobclient/IPCClient.h"
#include "jobclient/JobLog.h"
#include "jobclient/ShortMessage.h"

// Does not start the thread. Callbacks other than onStart are called without a test, so they must
// be set: an empty std::function throws when called.
ProgressUpdater::ProgressUpdater(IPCClient& ipcClient, JobFlags& jobFlags, Timing t, Callbacks c)
    : juce::Thread("ProgressUpdater"), client(ipcClient), flags(jobFlags), timing(t), callbacks(std::move(c))
{
}

ProgressUpdater::~ProgressUpdater()
{
    // A negative timeout waits without limit, so the thread has ended before the members it uses
    // are destroyed. Destroying the object on its own thread would therefore wait for itself.
    stop(-1);
}

bool ProgressUpdater::stop(int timeoutMs)
{
    signalThreadShouldExit();
    // Cuts short a wait() in progress, so the exit flag is seen at once and not after the poll
    // period.
    notify();
    return waitForThreadToExit(timeoutMs);
}

juce::String ProgressUpdater::failureIn(const juce::var& reply)
{
    if (!reply.isObject())
        return {};

    // Picks the most specific text: the value itself, then the reply's "message", then a fixed
    // phrase. {"error": true, "message": "out of memory"} gives "out of memory".
    const auto describe = [&reply](const juce::var& value) -> juce::String {
        if (value.isString() && value.toString().isNotEmpty())
            return value.toString();
        const auto message = reply.getProperty("message", {});
        if (message.isString() && message.toString().isNotEmpty())
            return message.toString();
        return "the engine reported an error";
    };

    for (const char* key : { "error", "failed", "failure" })
    {
        const auto value = reply.getProperty(key, {});
        // A string counts when it is not empty, other values when they convert to true, so
        // "error": "" or "failed": false reports no failure.
        if (value.isString() ? value.toString().isNotEmpty() : (bool) value)
            return describe(value);
    }
    const auto status = reply.getProperty("status", {}).toString();
    if (status == "error" || status == "failed")
        return describe({});
    return {};
}

void ProgressUpdater::run()
{
    if (callbacks.onStart)
        callbacks.onStart();
    poll();
    // Cleared after poll() returns by whichever path, so a carried-out cancel counts as in
    // progress until its callback is done.
    flags.cancelInProgress = false;
    jobLog("ProgressUpdater thread exiting.\n");
}

juce::String ProgressUpdater::lostConnectionMessage()
{
    // An engine that dies closes the connection a moment before it can be
    // reaped: give it that moment, so a crash is told as one.
    for (int waited = 0; waited < engineEndWait && callbacks.engineRunning() && !threadShouldExit(); waited += 20)
        wait(20);
    if (!callbacks.engineRunning())
        return callbacks.engineStoppedMessage("The separation engine stopped unexpectedly");
    return "The connection to the separation engine was lost.";
}

void ProgressUpdater::poll()
{
    auto lastAnswer = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (threadShouldExit())
            return;

        // Checked before the process, because a closed connection may be the first sign of a crash
        // and lostConnectionMessage() gives the process time to end.
        if (!client.isConnected())
        {
            jobLog("IPCClient is disconnected. Exiting ProgressUpdater thread.\n");
            callbacks.onLost(lostConnectionMessage());
            return;
        }

        if (!callbacks.engineRunning())
        {
            jobLog("The engine process ended before the job completed.\n");
            callbacks.onLost(callbacks.engineStoppedMessage("The separation engine stopped unexpectedly"));
            return;
        }

        if (client.sendCommand(EngineCommands::progress))
        {
            const auto reply = client.receiveResponse(timing.replyTimeout);
            // An exit requested during the wait for the reply drops that reply, so no progress is
            // reported to an owner that is stopping the job.
            if (threadShouldExit())
                return;

            if (reply.isObject())
            {
                lastAnswer = juce::Time::getMillisecondCounter();

                if (const auto failure = failureIn(reply); failure.isNotEmpty())
                {
                    // The view that shows the failure logs all of it.
                    jobLog("The engine reported a failed job: %s\n", shortMessage(failure, 1, 200).toRawUTF8());
                    callbacks.onLost("Separation failed: " + failure);
                    return;
                }

                const auto progressValue = reply.getProperty("progress", 0.0);
                // A missing "progress" reads as 0.0; one that is present but not a number, such as
                // a string, reads as 0.99.
                double progress = progressValue.isDouble() || progressValue.isInt() || progressValue.isInt64()
                                      ? (double) progressValue
                                      : 0.99;
                if (!(progress <= 0.99))
                    progress = 0.99; // above the cap, or not a number
                // Only a JSON true completes the job; 1 or "true" does not.
                const bool completed =
                    reply.getProperty("completed", false).isBool() && (bool) reply.getProperty("completed", false);

                callbacks.onProgress(progress, completed);

                if (completed)
                {
                    flags.cancellable = false;
                    jobLog("progress completed flag is true.\n");
                    return;
                }
            }
            else if (juce::Time::getMillisecondCounter() - lastAnswer >= (juce::uint32) timing.unansweredLimit)
            {
                jobLog("The engine has not answered for %d ms.\n", timing.unansweredLimit);
                callbacks.onLost("The separation engine stopped answering.");
                return;
            }
        }
        else if (!client.isConnected())
        {
            jobLog("Socket was disconnected in ProgressUpdater.\n");
            callbacks.onLost(lostConnectionMessage());
            return;
        }

        // Comes after the reply is handled, so a job that completed or failed in this round ends
        // that way and the cancel is not carried out.
        if (flags.cancelRequested && client.isConnected())
        {
            callbacks.carryOutCancel();
            return;
        }

        if (threadShouldExit())
        {
            jobLog("ProgressUpdater signaled to exit.\n");
            return;
        }

        wait(timing.pollPeriod);
    }
}
