#pragma once

#include "jobclient/IPCClient.h"
#include "jobclient/JobFlags.h"
#include "jobclient/JobTimings.h"
#include "jobclient/PosixSpawnProcess.h"
#include "jobclient/ProcessOutputReader.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// One engine host and its control connection: starts `enginehost` on a free
// local port with its output going to the log, connects to it, makes sure
// the engine itself answers on that port, and ends it again. The job client
// runs one engine at a time through it; the job thread spawns and connects,
// the progress and message threads talk over the connection.
class EngineSession
{
public:
    using Poster = std::function<void(std::function<void()>)>;

    // The output reader posts its log lines through postToMessageThread.
    EngineSession(Poster postToMessageThread, const JobTimings& timings);
    ~EngineSession();

    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // Job thread. Ends the last engine: its output reader stops and a process
    // still running is killed (waiting for it).
    void endPrevious();

    enum class Spawn
    {
        started,
        noFreePort,
        notStarted
    };
    // Job thread. Starts the host with a free port as its argument.
    Spawn spawn(const juce::File& engineHost);

    enum class Connect
    {
        connected,
        aborted,       // the job is ending (shutdown or thread exit)
        cancelled,     // a cancel came first: the engine was killed
        engineStopped, // the engine ended before it took a connection
        noConnection,  // no connection within the attempts
        foreignPort    // another program answers on the port
    };
    // Job thread. Connects with the timings' attempts; `sleep` waits between
    // them and says whether the job goes on.
    Connect connect(JobFlags& flags, const std::function<bool(int ms)>& sleep);

    bool isRunning();
    // `what` with the way the engine ended: its exit status and, when it
    // wrote one, its last line; or the signal that ended it, named a crash
    // for the signals of a program fault.
    juce::String stoppedMessage(const juce::String& what);

    // Waits for the output reader to end by itself (the engine has exited),
    // then asks it to; each wait is bounded.
    void finishOutputReader();
    void stopOutputReader(int timeoutMs);

    // Says "quit" while still connected, then disconnects.
    void quitAndDisconnect();

    // Message thread, at the end: the output reader stops, then endEngine
    // ends the connection and kills a still-running engine without waiting long.
    void stopAndReleaseOutputReader();
    void endEngine();

    IPCClient& connection() { return ipcClient; }
    int port() const { return enginePort; }

private:
    Poster post;
    const JobTimings& timings;
    int enginePort = 0;
    std::unique_ptr<PosixSpawnProcess> engineProcess;
    std::unique_ptr<ProcessOutputReader> processOutputReader;
    IPCClient ipcClient;
};
