#include "jobclient/ProcessOutputReader.h"

#include "jobclient/JobLog.h"
#include "jobclient/PosixSpawnProcess.h"

#include <cerrno>
#include <sys/select.h>
#include <unistd.h>

namespace
{
constexpr size_t chunkSize = 1024;
// Bound on the final drain, against a grandchild that keeps writing.
constexpr int maxDrainReads = 4096;

// Length of the trailing bytes that start a UTF-8 character the chunk does
// not complete; they wait for the next read instead of being mangled.
size_t incompleteTail(const unsigned char* bytes, size_t count)
{
    for (size_t back = 1; back <= 3 && back <= count; ++back)
    {
        const unsigned char byte = bytes[count - back];
        if ((byte & 0xC0) == 0x80)
            continue; // continuation byte: look further back
        size_t needed = 1;
        if ((byte & 0xE0) == 0xC0)
            needed = 2;
        else if ((byte & 0xF0) == 0xE0)
            needed = 3;
        else if ((byte & 0xF8) == 0xF0)
            needed = 4;
        return needed > back ? back : 0;
    }
    return 0;
}
}

ProcessOutputReader::ProcessOutputReader(PosixSpawnProcess* processToRead, MessagePoster poster)
    : juce::Thread("Process Output Reader"), process(processToRead), post(std::move(poster))
{
    streams[0].fd = process->stdoutReadEnd();
    streams[1].fd = process->stderrReadEnd();
}

ProcessOutputReader::~ProcessOutputReader()
{
    stop(-1);
}

bool ProcessOutputReader::stop(int timeoutMs)
{
    signalThreadShouldExit();
    notify();
    return waitForThreadToExit(timeoutMs);
}

void ProcessOutputReader::run()
{
    for (;;)
    {
        if (threadShouldExit())
        {
            drainReady();
            break;
        }

        if (!process->isRunning())
        {
            // The child is gone, so its pipes hold a finite rest: copy it all.
            drainReady();
            jobLog("process is not running, exiting...\n");
            break;
        }

        fd_set readable;
        const int highest = watchOpenStreams(readable);
        if (highest < 0)
        {
            // Both pipes ended: the child is exiting; wait until it is reaped.
            wait(50);
            continue;
        }

        timeval timeout { 0, 500 * 1000 };
        const int ready = ::select(highest + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            jobLog("bytesRead < 0\n");
            break;
        }
        if (ready == 0)
        {
            wait(50);
            continue;
        }

        // One read per pass.
        Stream* chosen = firstReady(readable);
        if (chosen == nullptr)
            continue;

        const auto result = readOnce(*chosen);
        if (result == ReadResult::failed)
        {
            jobLog("bytesRead < 0\n");
            break;
        }
        if (result == ReadResult::nothing)
            wait(50);
    }

    for (auto& stream : streams)
        flush(stream);
    jobLog("ProcessOutputReader has exited\n");
}

ProcessOutputReader::ReadResult ProcessOutputReader::readOnce(Stream& stream)
{
    char buffer[chunkSize];
    ssize_t count;
    do
        count = ::read(stream.fd, buffer, sizeof(buffer));
    while (count < 0 && errno == EINTR);

    if (count > 0)
    {
        forward(stream, buffer, (size_t) count);
        return ReadResult::data;
    }
    if (count == 0)
    {
        stream.ended = true;
        return ReadResult::nothing;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::nothing : ReadResult::failed;
}

void ProcessOutputReader::forward(Stream& stream, const char* bytes, size_t count)
{
    stream.pending.append(bytes, count);
    const auto* data = static_cast<const unsigned char*>(stream.pending.getData());
    const size_t total = stream.pending.getSize();
    const size_t complete = total - incompleteTail(data, total);
    if (complete == 0)
        return;

    auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), (int) complete);
    stream.pending.removeSection(0, complete);
    post([text] { jobLogText(text); });
}

void ProcessOutputReader::flush(Stream& stream)
{
    if (stream.pending.getSize() == 0)
        return;
    auto text = juce::String::fromUTF8(static_cast<const char*>(stream.pending.getData()),
                                       (int) stream.pending.getSize());
    stream.pending.reset();
    post([text] { jobLogText(text); });
}

int ProcessOutputReader::watchOpenStreams(fd_set& readable) const
{
    FD_ZERO(&readable);
    int highest = -1;
    for (const auto& stream : streams)
    {
        if (stream.fd != -1 && !stream.ended)
        {
            FD_SET(stream.fd, &readable);
            highest = std::max(highest, stream.fd);
        }
    }
    return highest;
}

ProcessOutputReader::Stream* ProcessOutputReader::firstReady(const fd_set& readable)
{
    for (auto& stream : streams)
        if (stream.fd != -1 && !stream.ended && FD_ISSET(stream.fd, &readable))
            return &stream;
    return nullptr;
}

void ProcessOutputReader::drainReady()
{
    for (int reads = 0; reads < maxDrainReads; ++reads)
    {
        fd_set readable;
        const int highest = watchOpenStreams(readable);
        if (highest < 0)
            return;

        timeval noWait { 0, 0 };
        if (::select(highest + 1, &readable, nullptr, nullptr, &noWait) <= 0)
            return;

        // One read per pass.
        Stream* ready = firstReady(readable);
        if (ready == nullptr || readOnce(*ready) == ReadResult::failed)
            return;
    }
}
