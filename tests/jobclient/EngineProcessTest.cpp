/*
 * Covers starting and ending the engine process, copying its output to the log and finding a port
 * for it. The tests run small shell scripts in place of an engine: PosixSpawnProcess starts them
 * and owns the pipes, and ProcessOutputReader drains these pipes on its own thread and posts the
 * text. The reader works on a process that has already started, so start() comes before the
 * reader's construction, and the log is compared only after the reader's thread has ended.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "jobclient/FreePort.h"
#include "jobclient/JobLog.h"
#include "jobclient/PosixSpawnProcess.h"
#include "jobclient/ProcessOutputReader.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Polls every 10 ms, so the default of 5000 allows 500 checks. False means that the process was
// still running at the end.
bool waitUntilEnded(PosixSpawnProcess& process, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 10)
    {
        if (!process.isRunning())
            return true;
        juce::Thread::sleep(10);
    }
    return false;
}

// Reads until end of file or an error. On a pipe the end comes only when all write ends are
// closed, so this is called after the child has ended.
juce::String readAll(int fd)
{
    juce::MemoryBlock data;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;)
        data.append(buffer, (size_t) n);
    return data.toString();
}

// waitpid() failing with ECHILD means the pid is no child left to collect; a running child would
// give 0 and a zombie its pid. kill() with signal 0 then only asks whether such a process exists.
// errno is read before that second call can change it.
bool isReaped(pid_t pid)
{
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD && ::kill(pid, 0) == -1;
}

// Runs posted calls right away on the posting thread.
MessagePoster immediatePoster()
{
    // With no message loop in these tests, a queued call would never run. Calling at once means
    // the log is complete when the reader's thread has ended.
    return [](std::function<void()> call) { call(); };
}

TEST(PosixSpawnProcess, ReportsExitStatusAndSignal)
{
    struct Case
    {
        const char* script;
        int exitCode;
    };
    // A normal end gives the exit status, an end by signal the negated signal number: SIGTERM is
    // 15, so the shell that kills itself gives -15.
    for (const auto& c : { Case { "exit 3", 3 }, Case { "exit 0", 0 }, Case { "kill -TERM $$", -SIGTERM } })
    {
        PosixSpawnProcess process;
        ASSERT_TRUE(process.start({ "/bin/sh", "-c", c.script }));
        ASSERT_TRUE(waitUntilEnded(process));
        EXPECT_EQ(process.getExitCode(), c.exitCode) << c.script;
        EXPECT_TRUE(isReaped(process.getPid()));
    }
}

TEST(PosixSpawnProcess, SecondStartIsRefused)
{
    PosixSpawnProcess process;
    ASSERT_TRUE(process.start({ "/bin/sleep", "5" }));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(process.start({ "/bin/sleep", "5" }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Process already running, quitting."), std::string::npos);
    process.terminate(PosixSpawnProcess::WaitMode::blocking);
}

TEST(PosixSpawnProcess, MissingProgramFailsToStart)
{
    PosixSpawnProcess process;
    testing::internal::CaptureStdout();
    // The failure has to come from start() itself, not from a child that starts and then exits.
    EXPECT_FALSE(process.start({ "/nonexistent/enginehost", "12345" }));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("posix_spawn failed with error"), std::string::npos);
    EXPECT_FALSE(process.isRunning());
}

TEST(PosixSpawnProcess, TerminateKillsAndReapsInBothModes)
{
    for (auto mode : { PosixSpawnProcess::WaitMode::blocking, PosixSpawnProcess::WaitMode::bounded })
    {
        PosixSpawnProcess process;
        ASSERT_TRUE(process.start({ "/bin/sleep", "30" }));
        // Taken before terminate(), so that the check below does not depend on what the object
        // keeps afterwards.
        const auto pid = process.getPid();
        EXPECT_TRUE(process.isRunning());
        process.terminate(mode);
        EXPECT_FALSE(process.isRunning());
        EXPECT_TRUE(isReaped(pid));
    }
}

TEST(PosixSpawnProcess, ChildGetsOnlyItsPipesAndNoInput)
{
    // A descriptor the host holds open without close-on-exec.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);

    PosixSpawnProcess process;
    // With no input, read meets end of file and fails, so the echo after && does not run. A
    // waiting read would instead keep the shell alive past waitUntilEnded().
    ASSERT_TRUE(process.start({ "/bin/sh", "-c", "ls /proc/self/fd; read line && echo got-input" }));
    ASSERT_TRUE(waitUntilEnded(process));
    const auto listing = readAll(process.stdoutReadEnd());
    ::close(leaked);

    // If the open descriptor were inherited, ls would list one number more, such as "0,1,2,3,4".
    juce::StringArray fds;
    fds.addTokens(listing, "\n", "");
    fds.removeEmptyStrings();
    // 0, 1, 2 and the descriptor ls uses to list the folder.
    EXPECT_EQ(fds.joinIntoString(","), "0,1,2,3");
    EXPECT_FALSE(listing.contains("got-input"));
}

TEST(ProcessOutputReader, CopiesEveryByteOfBothStreamsAfterTheEngineExits)
{
    LogCapture capture;
    // Far more than one read on each stream, with multi-byte characters that
    // straddle the reader's chunk boundaries; the error stream is written
    // only after the output stream, so the log holds them in that order.
    const auto script = juce::String::fromUTF8("for i in $(seq 1 3000); do echo \"out $i \xc3\xa9\xe2\x82\xac\"; done; "
                                               "for i in $(seq 1 3000); do echo \"err $i \xf0\x9f\xa5\x81\" >&2; done");

    PosixSpawnProcess process;
    ASSERT_TRUE(process.start({ "/bin/sh", "-c", script }));
    ProcessOutputReader reader(&process, immediatePoster());
    reader.startThread();
    ASSERT_TRUE(reader.waitForThreadToExit(20000));

    juce::String expected;
    for (int i = 1; i <= 3000; ++i)
        expected << "out " << i << juce::String::fromUTF8(" \xc3\xa9\xe2\x82\xac") << "\n";
    for (int i = 1; i <= 3000; ++i)
        expected << "err " << i << juce::String::fromUTF8(" \xf0\x9f\xa5\x81") << "\n";
    // The reader's own closing lines come after the last byte of both streams, so comparing the
    // whole text also shows that nothing was lost or repeated.
    expected << "process is not running, exiting...\nProcessOutputReader has exited\n";
    EXPECT_TRUE(capture.text() == expected);
}

TEST(ProcessOutputReader, StopsWhenAskedWhileTheEngineRuns)
{
    LogCapture capture;
    PosixSpawnProcess process;
    // exec replaces the shell with sleep, so terminate() hits the very process that holds the
    // pipes and no grandchild keeps them open.
    ASSERT_TRUE(process.start({ "/bin/sh", "-c", "echo started; exec sleep 30" }));
    ProcessOutputReader reader(&process, immediatePoster());
    reader.startThread();
    // Waits up to 5 s for the first output. After that the pipes are silent, and stop() meets a
    // reader that has nothing to read.
    for (int i = 0; i < 500 && !capture.text().contains("started"); ++i)
        juce::Thread::sleep(10);

    const auto before = juce::Time::getMillisecondCounter();
    EXPECT_TRUE(reader.stop(1000));
    // Staying below 700 ms of the 1000 allowed shows that the thread noticed the request and did
    // not just run into the limit.
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 700u);
    EXPECT_TRUE(capture.text().endsWith("ProcessOutputReader has exited\n"));
    EXPECT_TRUE(process.isRunning());
    process.terminate(PosixSpawnProcess::WaitMode::blocking);
}

TEST(ProcessOutputReader, WorksWithDescriptorsBeyondTheSelectLimit)
{
    // A DAW may hold thousands of files open: the engine's pipes then get
    // numbers far past FD_SETSIZE, where an fd_set would be written out of bounds.
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    if (limit.rlim_cur < 16 * FD_SETSIZE + 100)
    {
        // A process may raise its soft limit only up to the hard one. With FD_SETSIZE at 1024 the
        // aim is 16 * 1024 + 100 = 16484.
        limit.rlim_cur = std::min<rlim_t>(16 * FD_SETSIZE + 100, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> held;
    // open() returns the lowest free number, so holding every descriptor up to 16 * FD_SETSIZE
    // pushes the pipes opened next beyond it.
    while (held.empty() || held.back() < 16 * FD_SETSIZE)
    {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        held.push_back(fd);
    }
    if (held.empty() || held.back() < 16 * FD_SETSIZE)
    {
        for (int fd : held)
            ::close(fd);
        GTEST_SKIP() << "cannot open enough descriptors";
    }

    {
        LogCapture capture;
        PosixSpawnProcess process;
        ASSERT_TRUE(process.start({ "/bin/sh", "-c", "echo first; sleep 0.2; echo last reason >&2; exit 5" }));
        EXPECT_GE(process.stdoutReadEnd(), FD_SETSIZE);
        // The numbers below stay free, as when the host closes files again.
        for (int fd : held)
            ::close(fd);
        // Keeps the loop at the end from closing these numbers a second time, when they may
        // already belong to other files.
        held.clear();
        ProcessOutputReader reader(&process, immediatePoster());
        reader.startThread();
        ASSERT_TRUE(reader.waitForThreadToExit(10000));
        EXPECT_TRUE(capture.text().startsWith("first\nlast reason\n")) << capture.text();
        EXPECT_EQ(reader.lastLine(), "last reason");
        EXPECT_EQ(process.getExitCode(), 5);
    }
    for (int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(ProcessOutputReader, LastLineIsTheLastNonBlankLineOfEitherStream)
{
    struct Case
    {
        const char* script;
        const char* last;
    };
    // The cases in turn: blank lines after the last real one, on the other stream; text without a
    // final line break; a line that arrives in two pieces and must be joined; and no output at
    // all, which gives an empty string.
    for (const auto& c :
         { Case { "echo one; echo two >&2; printf '\\n  \\n'", "two" },
           Case { "printf 'no line break at the end'", "no line break at the end" },
           Case { "printf 'half '; sleep 0.1; printf 'and half\\n'", "half and half" }, Case { "true", "" } })
    {
        PosixSpawnProcess process;
        ASSERT_TRUE(process.start({ "/bin/sh", "-c", c.script }));
        ProcessOutputReader reader(&process, immediatePoster());
        reader.startThread();
        ASSERT_TRUE(reader.waitForThreadToExit(10000));
        EXPECT_EQ(reader.lastLine(), c.last) << c.script;
    }
}

TEST(FreePort, FindsListenablePortsInRangeOutsideTheEphemeralOnes)
{
    const auto ephemeral = localEphemeralPorts();
    ASSERT_LE(ephemeral.first, ephemeral.last) << "no ephemeral port range read";
    // A system whose ephemeral ports cover the whole span leaves no choice.
    const bool avoidable = !(ephemeral.contains(10000) && ephemeral.contains(59999));
    for (int i = 0; i < 40; ++i)
    {
        const int port = findFreePort();
        EXPECT_GE(port, 10000);
        EXPECT_LE(port, 59999);
        // With Linux's usual ephemeral range of 32768 to 60999, a port from 10000 to 32767 is
        // expected. Avoiding the range matters because the kernel may hand those ports to outgoing
        // connections at any moment.
        EXPECT_FALSE(avoidable && ephemeral.contains(port)) << port;
        EXPECT_TRUE(canListenOn(port));
    }
}

TEST(FreePort, GivesUpAtTheTimeLimit)
{
    // No time at all means no port, and 0 is the value that says so.
    EXPECT_EQ(findFreePort(0), 0);
}
}
