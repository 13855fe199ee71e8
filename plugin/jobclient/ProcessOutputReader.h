#pragma once

#include "jobclient/MessagePoster.h"

#include <juce_core/juce_core.h>

#include <sys/select.h>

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

private:
    struct Stream
    {
        int fd = -1;
        bool ended = false;
        juce::MemoryBlock pending; // an incomplete UTF-8 character kept for the next read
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
    // Puts the pipes still open into the set; the highest descriptor, or -1 when none is open.
    int watchOpenStreams(fd_set& readable) const;
    // The first open pipe the set marks readable (standard output first), or null.
    Stream* firstReady(const fd_set& readable);

    PosixSpawnProcess* process;
    MessagePoster post;
    Stream streams[2];
};
