#pragma once

#include "jobclient/MessagePoster.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <poll.h>

class PosixSpawnProcess;

// Copies everything the engine writes on its standard output and standard
// error into the plug-in's log, chunk by chunk as it arrives. Whoever stops
// it signals the exit and waits before the process handle goes away.
class ProcessOutputReader : public juce::Thread
{
public:
    ProcessOutputReader(PosixSpawnProcess* process, MessagePoster post);
    ~ProcessOutputReader() override;

    void run() override;

    // Signals the exit, wakes the reader and waits up to timeoutMs.
    bool stop(int timeoutMs);

    // The last non-blank line the process wrote on either stream (its own
    // reason when it ends early), without the line break. The engine's
    // progress reports ("Progress: ...") say nothing of why it ended and are
    // passed over.
    juce::String lastLine() const;

private:
    struct Stream
    {
        int fd = -1;
        bool ended = false;
        juce::MemoryBlock pending; // an incomplete UTF-8 character kept for the next read
        juce::String partialLine;  // text after the last line break
    };

    enum class ReadResult
    {
        data,
        nothing,
        failed
    };

    ReadResult readOnce(Stream& stream);
    void forward(Stream& stream, const char* bytes, size_t count);
    void flush(Stream& stream);
    // Reads whatever is ready now, without waiting, until the pipes are empty.
    void drainReady();
    // Fills the poll list with the pipes still open; returns how many.
    nfds_t watchOpenStreams(pollfd (&watched)[2]) const;
    // The first pipe the poll marks readable or ended (standard output first), or null.
    Stream* firstReady(const pollfd (&watched)[2], nfds_t count);
    void rememberLastLine(Stream& stream, const juce::String& text, bool streamEnded);

    PosixSpawnProcess* process;
    MessagePoster post;
    Stream streams[2];

    mutable std::mutex lastLineLock;
    juce::String lastLineSeen;
};
