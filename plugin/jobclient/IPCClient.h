#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <sys/types.h>

// The plug-in's end of the engine's control connection: newline-terminated
// JSON commands out, newline-terminated JSON replies in. The job, progress
// and message threads share it; each operation holds the one mutex for its
// whole duration, reply wait included.
class IPCClient
{
public:
    IPCClient() = default;
    ~IPCClient();

    IPCClient(const IPCClient&) = delete;
    IPCClient& operator=(const IPCClient&) = delete;

    bool connect(const juce::String& host, int port, int timeoutMs);
    bool isConnected();

    // Writes the command's bytes completely; the caller includes the line feed.
    bool sendCommand(const juce::String& command);

    // The next reply line that parses as a JSON object or array, or void on
    // time-out, lost connection or an exit request of the calling thread.
    juce::var receiveResponse(int timeoutMs);

    // Whether the listening socket that serves this connection belongs to
    // the process with this id.
    bool isServedByProcess(pid_t pid);
    // The connection's two ends, for the log.
    std::string connectionDescription();

    void disconnect();

private:
    bool isConnectedUnlocked() const;
    void disconnectUnlocked();
    // The first buffered line that parses, or void; unparsable lines are dropped.
    juce::var takeBufferedReply();

    std::unique_ptr<juce::StreamingSocket> socket;
    std::string receiveBuffer; // raw bytes: a UTF-8 character may arrive split
    std::mutex mutex;
};
