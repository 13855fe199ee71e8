/*
 * Takes one engine process through its life: picks a port, starts the program on it, copies its
 * output, connects with retries, checks who answers and shuts it down. spawn has to succeed before
 * connect, which uses the process and the port it left in the members. The output reader holds a
 * plain pointer to the process object, so the reader is stopped before that object is replaced or
 * destroyed. The class adds no lock of its own around these members.
 */
#include "jobclient/EngineSession.h"

#include "jobclient/EngineCommands.h"
#include "jobclient/FreePort.h"
#include "jobclient/JobLog.h"

#include <csignal>
#include <cstring>

namespace
{
// Signals of a fault in the program itself rather than of someone ending it.
bool isFaultSignal(int number)
{
    for (int fault : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP })
        if (number == fault)
            return true;
    return false;
}
}

EngineSession::EngineSession(Poster postToMessageThread, const JobTimings& jobTimings)
    : post(std::move(postToMessageThread)), timings(jobTimings)
{
}

EngineSession::~EngineSession()
{
    // The reader goes first, because endEngine destroys the process object it reads from.
    stopAndReleaseOutputReader();
    endEngine();
}

void EngineSession::endPrevious()
{
    stopOutputReader(timings.readerStopWait);
    processOutputReader.reset();
    if (engineProcess != nullptr && engineProcess->isRunning())
        engineProcess->terminate(PosixSpawnProcess::WaitMode::blocking);
    // A new object, so that no state of the last engine, such as its exit code, is taken for the
    // next one's.
    engineProcess = std::make_unique<PosixSpawnProcess>();
}

EngineSession::Spawn EngineSession::spawn(const juce::File& engineHost)
{
    // port() gives 0 while the search runs, and keeps it if the search fails.
    enginePort = 0;
    enginePort = findFreePort();
    if (enginePort == 0)
        return Spawn::noFreePort;
    // endPrevious leaves an object here; this covers a first spawn without it.
    if (engineProcess == nullptr)
        engineProcess = std::make_unique<PosixSpawnProcess>();
    if (!engineProcess->start({ engineHost.getFullPathName(), juce::String(enginePort) }))
        return Spawn::notStarted;
    // Made after a successful start, so the methods below test for null to cover a session without
    // a reader.
    processOutputReader = std::make_unique<ProcessOutputReader>(engineProcess.get(), post);
    processOutputReader->startThread();
    return Spawn::started;
}

// Tries, then sleeps, until a connection stands or the attempts are used up. With
// maxConnectAttempts at 3, passes 0, 1 and 2 each try once and sleep after a failure, and the
// fourth pass leaves the loop.
EngineSession::Connect EngineSession::connect(JobFlags& flags, const std::function<bool(int ms)>& sleep)
{
    for (int attempts = 0;; ++attempts)
    {
        if (ipcClient.isConnected() || attempts >= timings.maxConnectAttempts)
            break;
        // The engine is left running here; endPrevious or endEngine ends it later.
        if (flags.shuttingDown || juce::Thread::currentThreadShouldExit())
            return Connect::aborted;
        if (flags.cancelRequested)
        {
            // Cancelled before the engine took the job: nothing to interrupt.
            engineProcess->terminate(PosixSpawnProcess::WaitMode::blocking);
            return Connect::cancelled;
        }
        // A dead engine ends the wait at once instead of using up the remaining attempts.
        if (!engineProcess->isRunning())
        {
            jobLog("The engine process ended before it accepted a connection.\n");
            return Connect::engineStopped;
        }
        if (ipcClient.connect("localhost", enginePort, timings.connectTimeout))
            break;
        if (!sleep(timings.connectRetry))
            return Connect::aborted;
    }

    // Both a successful try and the last failed one arrive here, so the connection is looked at
    // again.
    if (!ipcClient.isConnected())
    {
        jobLog("No connection to the engine on port %d\n", enginePort);
        return Connect::noConnection;
    }

    // Another program may have taken the port before the engine bound it.
    if (!ipcClient.isServedByProcess(engineProcess->getPid()))
    {
        jobLog("Port %d is not served by the engine process %d (%s)\n", enginePort, (int) engineProcess->getPid(),
               ipcClient.connectionDescription().c_str());
        // Dropped before any command is sent, so the other program receives nothing.
        ipcClient.disconnect();
        return Connect::foreignPort;
    }
    return Connect::connected;
}

bool EngineSession::isRunning()
{
    return engineProcess != nullptr && engineProcess->isRunning();
}

// With "Engine stopped", exit status 3 and a last line "No model", the result is "Engine stopped
// (exit status 3):" with "No model" on the next line. A code of -11 gives "Engine stopped: it
// crashed (signal 11, Segmentation fault)." on Linux. May block for up to readerStopWait.
juce::String EngineSession::stoppedMessage(const juce::String& what)
{
    // The reader copies the rest of the output once the engine has gone, so
    // its last line is the engine's own reason.
    if (processOutputReader != nullptr && !processOutputReader->waitForThreadToExit(timings.readerStopWait))
        jobLog("ProcessOutputReader did not exit in time\n");
    const int code = engineProcess != nullptr ? engineProcess->getExitCode() : 0;
    if (code < 0)
    {
        // Its last line is whatever it was doing, not a reason.
        const int number = -code;
        // Null for a number the C library has no description for; the text then carries the number
        // alone.
        const char* name = ::sigdescr_np(number);
        return what + (isFaultSignal(number) ? ": it crashed (signal " : ": it was killed (signal ")
               + juce::String(number) + (name != nullptr ? ", " + juce::String(name) : juce::String()) + ").";
    }
    const auto message = what + " (exit status " + juce::String(code) + ")";
    const auto reason = processOutputReader != nullptr ? processOutputReader->lastLine() : juce::String();
    return reason.isNotEmpty() ? message + ":\n" + reason : message + ".";
}

// Blocks for at most about twice readerStopWait. The reader object stays, so its last line can
// still be asked for.
void EngineSession::finishOutputReader()
{
    if (processOutputReader == nullptr)
        return;
    // The reader ends by itself once the engine has exited; this bounds the
    // wait for an engine that lingers.
    jobLog("Waiting for processOutputReader to finish.\n");
    if (!processOutputReader->waitForThreadToExit(timings.readerStopWait))
    {
        // The flag is set before the wake-up, so a reader woken from a wait finds the exit
        // request.
        processOutputReader->signalThreadShouldExit();
        processOutputReader->notify();
        if (!processOutputReader->waitForThreadToExit(timings.readerStopWait))
            jobLog("ProcessOutputReader did not exit in time\n");
    }
    jobLog("processOutputReader finished.\n");
}

void EngineSession::stopOutputReader(int timeoutMs)
{
    if (processOutputReader != nullptr && !processOutputReader->stop(timeoutMs))
        jobLog("ProcessOutputReader did not exit in time\n");
}

void EngineSession::quitAndDisconnect()
{
    // The quit command's reply is not awaited.
    if (ipcClient.isConnected())
        ipcClient.sendCommand(EngineCommands::quit);
    ipcClient.disconnect();
}

void EngineSession::stopAndReleaseOutputReader()
{
    if (processOutputReader != nullptr)
    {
        processOutputReader->stop(timings.teardownWait);
        processOutputReader.reset();
    }
}

void EngineSession::endEngine()
{
    // The engine is told to quit before the check below, which kills it if it has not ended by
    // then.
    if (ipcClient.isConnected())
        quitAndDisconnect();
    if (engineProcess != nullptr)
    {
        if (engineProcess->isRunning())
            engineProcess->terminate(PosixSpawnProcess::WaitMode::bounded);
        engineProcess.reset();
    }
}
