/*
 * Copies a child's output and error to the job log from a thread of its own and remembers the last
 * line that is neither blank nor progress. Each pass looks for a stop request, then for the
 * child's end, then polls the open pipes and reads one chunk. Bytes that form whole characters go
 * to the last-line search and, through the poster, to the log; the rest waits for the next chunk.
 * However the loop ends, both streams are flushed.
 */
#include "jobclient/ProcessOutputReader.h"

#include "jobclient/JobLog.h"
#include "jobclient/PosixSpawnProcess.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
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
    // For a chunk ending in E2 82, the first look finds a continuation byte and the second a start
    // byte that needs 3, so 2 bytes are held back. Ending in C3 A9, the character has the 2 bytes
    // it needs and the result is 0.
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
    // Three continuation bytes at the end may close a whole 4-byte character, as in F0 9F 98 80,
    // so nothing is held back.
    return 0;
}
}

// The descriptors are copied here, so the process must have been started already and must outlive
// this reader.
ProcessOutputReader::ProcessOutputReader(PosixSpawnProcess* processToRead, MessagePoster poster)
    : juce::Thread("Process Output Reader"), process(processToRead), post(std::move(poster))
{
    streams[0].fd = process->stdoutReadEnd();
    streams[1].fd = process->stderrReadEnd();
}

ProcessOutputReader::~ProcessOutputReader()
{
    // -1 waits without limit, as the thread uses members that are about to go.
    stop(-1);
}

bool ProcessOutputReader::stop(int timeoutMs)
{
    signalThreadShouldExit();
    // Ends a wait() early but not a poll, which can delay the exit by up to 500 ms; with a shorter
    // timeout stop may return false.
    notify();
    return waitForThreadToExit(timeoutMs);
}

void ProcessOutputReader::run()
{
    int exitLookMs = 1;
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

        pollfd watched[2];
        const nfds_t count = watchOpenStreams(watched);
        if (count == 0)
        {
            // Both pipes ended: the child is exiting; wait until it is reaped,
            // which takes milliseconds: short looks first.
            wait(exitLookMs);
            exitLookMs = std::min(2 * exitLookMs, 50);
            continue;
        }

        // poll, not select: a host may hold descriptors past FD_SETSIZE.
        const int ready = ::poll(watched, count, 500);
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
        Stream* chosen = firstReady(watched, count);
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
        // End-of-file: every write end is closed. Left in the poll set, the pipe would report a
        // hang-up at once on each pass.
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
    // Done here and not in the posted call, so lastLine does not depend on when the poster runs
    // it.
    rememberLastLine(stream, text, false);
    post([text] { jobLogText(text); });
}

void ProcessOutputReader::flush(Stream& stream)
{
    if (stream.pending.getSize() == 0)
    {
        // Even without pending bytes, an unterminated last line may still wait in partialLine.
        rememberLastLine(stream, {}, true);
        return;
    }
    auto text =
        juce::String::fromUTF8(static_cast<const char*>(stream.pending.getData()), (int) stream.pending.getSize());
    stream.pending.reset();
    rememberLastLine(stream, text, true);
    post([text] { jobLogText(text); });
}

// Open streams are packed to the front: once output has ended, error sits at index 0. firstReady
// therefore matches by descriptor, not by index.
nfds_t ProcessOutputReader::watchOpenStreams(pollfd (&watched)[2]) const
{
    nfds_t count = 0;
    for (const auto& stream : streams)
        if (stream.fd != -1 && !stream.ended)
            watched[count++] = { stream.fd, POLLIN, 0 };
    return count;
}

ProcessOutputReader::Stream* ProcessOutputReader::firstReady(const pollfd (&watched)[2], nfds_t count)
{
    // Output goes before error when both are ready. A hang-up counts as ready, because remaining
    // data and the end-of-file still have to be read.
    for (auto& stream : streams)
        for (nfds_t i = 0; i < count; ++i)
            if (watched[i].fd == stream.fd && (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                return &stream;
    return nullptr;
}

void ProcessOutputReader::rememberLastLine(Stream& stream, const juce::String& text, bool streamEnded)
{
    constexpr int longestKept = 2000;
    auto& partial = stream.partialLine;
    partial += text;
    // With "load" kept and "ed", a break and "Prog" arriving, "loaded" is complete and "Prog"
    // waits. Without a break this is -1: nothing is complete and the whole text is kept, cut to
    // its last 2000 characters.
    const int lastBreak = partial.lastIndexOfChar('\n');
    auto complete = partial.substring(0, juce::jmax(0, lastBreak));
    partial = partial.substring(lastBreak + 1).getLastCharacters(longestKept);
    if (streamEnded)
    {
        complete << "\n" << partial;
        partial.clear();
    }
    const auto lines = juce::StringArray::fromLines(complete);
    // Newest first; if only blank and progress lines came, the earlier line stays.
    for (int i = lines.size(); --i >= 0;)
    {
        const auto line = lines[i].trim();
        if (line.isEmpty() || line.startsWith("Progress: "))
            continue;
        // Only lastLineSeen needs the lock; partialLine is used on the reader thread alone.
        std::lock_guard<std::mutex> lock(lastLineLock);
        lastLineSeen = line.substring(0, longestKept);
        return;
    }
}

juce::String ProcessOutputReader::lastLine() const
{
    std::lock_guard<std::mutex> lock(lastLineLock);
    return lastLineSeen;
}

void ProcessOutputReader::drainReady()
{
    // The poll below has a zero timeout and does not block; at 1024 bytes a read, the bound allows
    // 4 MiB.
    for (int reads = 0; reads < maxDrainReads; ++reads)
    {
        pollfd watched[2];
        const nfds_t count = watchOpenStreams(watched);
        if (count == 0 || ::poll(watched, count, 0) <= 0)
            return;

        // One read per pass.
        Stream* ready = firstReady(watched, count);
        if (ready == nullptr || readOnce(*ready) == ReadResult::failed)
            return;
    }
}
