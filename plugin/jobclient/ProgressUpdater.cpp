#include "jobclient/ProgressUpdater.h"

#include "jobclient/EngineCommands.h"
#include "jobclient/IPCClient.h"
#include "jobclient/JobClient.h"
#include "jobclient/JobLog.h"

ProgressUpdater::ProgressUpdater(int jobId, IPCClient* ipcClient, ProgressCallback callback, JobClient* jobClient)
    : juce::Thread("ProgressUpdater"), job(jobId), client(ipcClient), progressCallback(std::move(callback)), owner(jobClient)
{
}

ProgressUpdater::~ProgressUpdater()
{
    stop(-1);
}

bool ProgressUpdater::stop(int timeoutMs)
{
    signalThreadShouldExit();
    notify();
    return waitForThreadToExit(timeoutMs);
}

juce::String ProgressUpdater::failureIn(const juce::var& reply)
{
    if (!reply.isObject())
        return {};

    const auto describe = [&reply](const juce::var& value) -> juce::String
    {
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
    JobClient::postingJob = job;
    poll();
    owner->cancelInProgress = false;
    jobLog("ProgressUpdater thread exiting.\n");
}

void ProgressUpdater::poll()
{
    auto lastAnswer = juce::Time::getMillisecondCounter();
    for (;;)
    {
        if (threadShouldExit())
            return;

        if (!client->isConnected())
        {
            jobLog("IPCClient is disconnected. Exiting ProgressUpdater thread.\n");
            owner->endLostJob("The connection to the separation engine was lost.");
            return;
        }

        if (!owner->engineIsRunning())
        {
            jobLog("The engine process ended before the job completed.\n");
            owner->endLostJob(owner->engineStoppedMessage("The separation engine stopped unexpectedly"));
            return;
        }

        if (client->sendCommand(EngineCommands::progress))
        {
            const auto reply = client->receiveResponse(owner->timings.replyTimeout);
            if (threadShouldExit())
                return;

            if (reply.isObject())
            {
                lastAnswer = juce::Time::getMillisecondCounter();

                if (const auto failure = failureIn(reply); failure.isNotEmpty())
                {
                    jobLog("The engine reported a failed job: %s\n", failure.toRawUTF8());
                    owner->endLostJob("Separation failed: " + failure);
                    return;
                }

                const auto progressValue = reply.getProperty("progress", 0.0);
                double progress = progressValue.isDouble() || progressValue.isInt() || progressValue.isInt64()
                                      ? (double) progressValue
                                      : 0.99;
                if (!(progress <= 0.99))
                    progress = 0.99; // above the cap, or not a number
                const bool completed = reply.getProperty("completed", false).isBool()
                                       && (bool) reply.getProperty("completed", false);

                owner->post([callback = progressCallback, progress, completed] { callback(progress, completed); });

                if (completed)
                {
                    owner->cancellable = false;
                    jobLog("progress completed flag is true.\n");
                    return;
                }
            }
            else if (juce::Time::getMillisecondCounter() - lastAnswer >= (juce::uint32) owner->timings.unansweredLimit)
            {
                jobLog("The engine has not answered for %d ms.\n", owner->timings.unansweredLimit);
                owner->endLostJob("The separation engine stopped answering.");
                return;
            }
        }
        else if (!client->isConnected())
        {
            jobLog("Socket was disconnected in ProgressUpdater.\n");
            owner->endLostJob("The connection to the separation engine was lost.");
            return;
        }

        if (owner->cancelRequested && client->isConnected())
        {
            owner->carryOutCancel();
            return;
        }

        if (threadShouldExit())
        {
            jobLog("ProgressUpdater signaled to exit.\n");
            return;
        }

        wait(owner->timings.pollPeriod);
    }
}
