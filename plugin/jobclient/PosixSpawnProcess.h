#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <sys/types.h>

// The engine host process of one job: started with its standard output and
// standard error on pipes that this handle owns, watched without blocking,
// killed and reaped. One handle serves one start.
class PosixSpawnProcess
{
public:
    enum class WaitMode
    {
        blocking, // wait until the child is reaped
        bounded   // poll for up to 5 s, from 1 ms apart to 50 ms apart
    };

    PosixSpawnProcess() = default;
    ~PosixSpawnProcess();

    PosixSpawnProcess(const PosixSpawnProcess&) = delete;
    PosixSpawnProcess& operator=(const PosixSpawnProcess&) = delete;

    // The first item is the executable's path and the child's argument 0.
    // The child gets this process's environment, /dev/null as its input, the
    // two pipes as its output and error, and no other descriptor.
    bool start(const juce::StringArray& arguments);

    // Non-blocking; notices and reaps a child that has ended.
    bool isRunning();

    // SIGKILL and reap, only while the child runs.
    void terminate(WaitMode mode);

    pid_t getPid() const;
    int getExitCode() const;
    int stdoutReadEnd() const { return stdoutPipe[0]; }
    int stderrReadEnd() const { return stderrPipe[0]; }

private:
    bool isRunningLocked();
    void closeDescriptors();

    // The reader, job and progress threads all ask whether the child runs.
    mutable std::mutex mutex;
    pid_t pid = -1;
    bool running = false;
    int stdoutPipe[2] = { -1, -1 };
    int stderrPipe[2] = { -1, -1 };
    int exitCode = 0;
};
