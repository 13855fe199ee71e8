/*
 * Starts one child through posix_spawn, with its output and error on pipes, and tracks it until it
 * has ended. One mutex guards the pid, the running flag and the exit code. A signal is sent only
 * while the running flag is set, since a reaped child's pid may belong to another process. The
 * read ends stay open until the handle is destroyed, so whoever reads them must finish first.
 */
#include "jobclient/PosixSpawnProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// The -1 marks the descriptor as closed, so a second call cannot close an unrelated one that has
// since got the same number.
void closeIfOpen(int& fd)
{
    if (fd != -1)
    {
        ::close(fd);
        fd = -1;
    }
}
}

PosixSpawnProcess::~PosixSpawnProcess()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
    {
        ::kill(pid, SIGKILL);
        running = false;
    }
    closeDescriptors();
}

pid_t PosixSpawnProcess::getPid() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return pid;
}

int PosixSpawnProcess::getExitCode() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return exitCode;
}

bool PosixSpawnProcess::start(const juce::StringArray& arguments)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
    {
        std::printf("Process already running, quitting.\n");
        std::fflush(stdout);
        return false;
    }
    if (arguments.isEmpty())
        return false;

    // Close-on-exec from the start, so that no other child spawned meanwhile
    // by the host inherits the write ends (it would hold off end-of-file).
    if (::pipe2(stdoutPipe, O_CLOEXEC) != 0)
    {
        std::printf("error 1, quitting.\n");
        std::fflush(stdout);
        return false;
    }
    if (::pipe2(stderrPipe, O_CLOEXEC) != 0)
    {
        std::printf("error 2, quitting.\n");
        std::fflush(stdout);
        return false;
    }

    std::vector<std::string> argumentTexts;
    for (const auto& argument : arguments)
        argumentTexts.push_back(argument.toStdString());
    // The pointers are taken only once all texts are stored; a growing vector moves its strings
    // and would leave earlier pointers dangling.
    std::vector<char*> argv;
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // The child carries the actions out in this order: the pipe ends must be copied to 1 and 2
    // before everything from 3 up is closed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, stderrPipe[1], 2);
    // The host's sockets, files and pipes stay out of the engine.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t childPid = -1;
    const int result = ::posix_spawn(&childPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    // posix_spawn returns its error number instead of setting errno.
    if (result != 0)
    {
        std::printf("posix_spawn failed with error %d: %s\n", result, std::strerror(result));
        std::fflush(stdout);
        return false;
    }

    pid = childPid;
    // While this process held the write ends too, a reader would never see end-of-file.
    closeIfOpen(stdoutPipe[1]);
    closeIfOpen(stderrPipe[1]);
    running = true;
    return true;
}

bool PosixSpawnProcess::isRunning()
{
    std::lock_guard<std::mutex> lock(mutex);
    return isRunningLocked();
}

// The caller holds the mutex, which is not recursive; terminate therefore uses this and not
// isRunning.
bool PosixSpawnProcess::isRunningLocked()
{
    if (!running)
        return false;

    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == 0)
        return true;

    if (result == -1)
    {
        // Saved first, as printf may change errno.
        const int error = errno;
        std::printf("waitpid error: %s\n", std::strerror(error));
        std::fflush(stdout);
        // Not our child any more (reaped elsewhere): never signal that pid
        // again, it may belong to another process by now.
        if (error == ECHILD)
            running = false;
        return false;
    }

    if (result == pid)
    {
        // An exit with status 3 gives 3; death by signal 9 gives -9.
        if (WIFEXITED(status))
            exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            exitCode = -WTERMSIG(status);
        running = false;
        std::printf("Child process exited with code %d\n", exitCode);
        std::fflush(stdout);
        return false;
    }

    std::printf("Unexpected waitpid result: %d\n", (int) result);
    std::fflush(stdout);
    return false;
}

void PosixSpawnProcess::terminate(WaitMode mode)
{
    std::lock_guard<std::mutex> lock(mutex);
    // This look reaps a child that has already ended and keeps its exit code. The mutex stays held
    // through the wait below, so isRunning on other threads blocks meanwhile.
    if (!isRunningLocked())
        return;

    ::kill(pid, SIGKILL);

    int status = 0;
    pid_t result = -1;
    if (mode == WaitMode::blocking)
    {
        do
            result = ::waitpid(pid, &status, 0);
        while (result == -1 && errno == EINTR);
    }
    else
    {
        // A killed process is gone within milliseconds unless the kernel holds
        // it: short looks first, the same 5 s bound.
        for (int waitedUs = 0, stepUs = 1000; waitedUs < 5000 * 1000;
             waitedUs += stepUs, stepUs = std::min(2 * stepUs, 50 * 1000))
        {
            // The pauses are 1, 2, 4, 8, 16 and 32 ms, then 50 ms each; a result of 0 means the
            // child has not ended yet.
            result = ::waitpid(pid, &status, WNOHANG);
            if (result != 0)
                break;
            ::usleep(static_cast<useconds_t>(stepUs));
        }
    }

    if (result == pid && WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    running = false;
}

void PosixSpawnProcess::closeDescriptors()
{
    for (int* fd : { &stdoutPipe[0], &stdoutPipe[1], &stderrPipe[0], &stderrPipe[1] })
        closeIfOpen(*fd);
}
