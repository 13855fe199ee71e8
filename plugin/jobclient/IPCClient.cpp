/*
 * Exchanges text lines with a local server over one TCP socket, which several threads share.
 * Public methods take the mutex and work through helpers that expect it to be held, since a
 * std::mutex must not be locked twice by one thread. Received bytes gather in a buffer until a
 * line feed completes a line. A failed send or a broken read drops socket and buffer together,
 * while a time-out keeps both. Sending and receiving lock separately, so a caller that pairs them
 * must make sure no other thread's exchange comes between.
 */
#include "jobclient/IPCClient.h"

#include "jobclient/EnginePeer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Socket-layer messages go to the host's standard output only.
void report(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}
}

IPCClient::~IPCClient()
{
    disconnect();
}

bool IPCClient::connect(const juce::String& host, int port, int timeoutMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    // An earlier connection and its unread bytes go first, even if the new attempt then fails.
    disconnectUnlocked();
    socket = std::make_unique<juce::StreamingSocket>();
    if (!socket->connect(host, port, timeoutMs))
    {
        socket.reset();
        return false;
    }
    // Not for any child the host starts later.
    const int fd = socket->getRawSocketHandle();
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return true;
}

bool IPCClient::isConnected()
{
    std::lock_guard<std::mutex> lock(mutex);
    return isConnectedUnlocked();
}

// The caller must hold the mutex; locking here would deadlock the methods that use it.
bool IPCClient::isConnectedUnlocked() const
{
    return socket != nullptr && socket->isConnected();
}

bool IPCClient::sendCommand(const juce::String& command)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!isConnectedUnlocked())
    {
        report("Attempt to send command on disconnected socket");
        return false;
    }

    try
    {
        const char* bytes = command.toRawUTF8();
        // The count leaves out the terminating zero, so no zero byte goes down the line.
        const size_t total = command.getNumBytesAsUTF8();
        size_t sent = 0;
        // send may take part of the data: if it accepts 200 of 300 bytes, the next pass sends the
        // last 100 from offset 200.
        while (sent < total)
        {
            // MSG_NOSIGNAL: an engine that died must not raise SIGPIPE in the host.
            const ssize_t written = isConnectedUnlocked()
                                        ? ::send(socket->getRawSocketHandle(), bytes + sent, total - sent, MSG_NOSIGNAL)
                                        : -1;
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 1)
            {
                report("Socket write error or disconnected");
                // The command may have gone out in part, and a later one would be appended to that
                // fragment, so the connection is given up.
                disconnectUnlocked();
                return false;
            }
            sent += (size_t) written;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        std::printf("Exception during socket write in sendCommand: %s\n", e.what());
        std::fflush(stdout);
    }
    catch (...)
    {
        report("Unknown exception during socket write in sendCommand");
    }
    disconnectUnlocked();
    return false;
}

// Needs the mutex held. If the buffer holds the line hello, then the line {"a":1}, then the
// unfinished {"b", the first is dropped, the second returned and the third kept for the next read.
juce::var IPCClient::takeBufferedReply()
{
    for (;;)
    {
        const auto lineEnd = receiveBuffer.find('\n');
        if (lineEnd == std::string::npos)
            return {};
        const auto line = juce::String::fromUTF8(receiveBuffer.data(), (int) lineEnd);
        // Removed before parsing, so a line that fails to parse cannot be met again.
        receiveBuffer.erase(0, lineEnd + 1);

        juce::var parsed;
        // A bare number or string is valid JSON but no reply, so it is passed over.
        if (juce::JSON::parse(line, parsed).wasOk() && (parsed.isObject() || parsed.isArray()))
            return parsed;
    }
}

juce::var IPCClient::receiveResponse(int timeoutMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!isConnectedUnlocked())
    {
        report("Attempt to receive response on disconnected socket");
        return {};
    }

    try
    {
        // The difference of two unsigned counters stays right when the millisecond counter wraps
        // round.
        const auto start = juce::Time::getMillisecondCounter();
        for (;;)
        {
            // A reply left from an earlier read comes first.
            auto reply = takeBufferedReply();
            if (!reply.isVoid())
                return reply;

            // Tested after the buffer, so a reply already received is returned even with a
            // time-out of 0.
            if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) timeoutMs)
            {
                report("Timeout in receiveResponse");
                return {};
            }
            // The connection and any partial line stay as they are on an exit request.
            if (juce::Thread::currentThreadShouldExit())
                return {};
            if (!isConnectedUnlocked())
            {
                report("Socket read error or disconnected");
                disconnectUnlocked();
                return {};
            }

            char chunk[1023];
            // Reading without blocking brings the loop back to its time-out and exit checks.
            const ssize_t count = ::recv(socket->getRawSocketHandle(), chunk, sizeof(chunk), MSG_DONTWAIT);
            if (count > 0)
            {
                receiveBuffer.append(chunk, (size_t) count);
                // New bytes are searched for a whole line at once, without the pause below.
                continue;
            }
            // 0 means the other end closed. errno has a meaning only for a negative count, so 0 is
            // tested first.
            if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            {
                // The engine closed the connection or it broke: no reply can come.
                report("Socket read error or disconnected");
                disconnectUnlocked();
                return {};
            }
            // Nothing has arrived yet; the short pause keeps the loop from spinning and bounds how
            // late an exit request is noticed.
            juce::Thread::sleep(15);
        }
    }
    catch (...)
    {
        disconnectUnlocked();
    }
    return {};
}

bool IPCClient::isServedByProcess(pid_t pid)
{
    // Held through the whole lookup, so another thread cannot close the socket handle meanwhile.
    std::lock_guard<std::mutex> lock(mutex);
    return isConnectedUnlocked() && isListenerOfConnectionOwnedBy(socket->getRawSocketHandle(), pid);
}

std::string IPCClient::connectionDescription()
{
    std::lock_guard<std::mutex> lock(mutex);
    return isConnectedUnlocked() ? describeConnection(socket->getRawSocketHandle()) : "not connected";
}

void IPCClient::disconnect()
{
    std::lock_guard<std::mutex> lock(mutex);
    disconnectUnlocked();
}

void IPCClient::disconnectUnlocked()
{
    if (socket != nullptr)
    {
        socket->close();
        socket.reset();
    }
    // Half a line from the old connection must not be joined to the first bytes of the next.
    receiveBuffer.clear();
}
