/*
 * Forks a child that caps its own address space, runs the body and sends its run time and text
 * back through a pipe. The parent reads until the pipe closes or the watchdog expires, then reaps
 * the child and turns its exit status into a ChildOutcome.
 */
#include "common/BoundedChild.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <ATen/Parallel.h>

namespace engine_test
{
namespace
{
// The kernel reports VmSize in kB, hence the factor: 2048 kB gives 2097152 bytes. Without such a
// line the result is 0.
long long addressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoll(line.substr(7)) * 1024;
    return 0;
}

// A write to a pipe may take only part of the text, so this repeats from where the last one
// stopped and gives up on an error.
void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}
}

ChildOutcome runInBoundedChild(const std::function<std::string()>& body, long long extraBytes,
                               std::chrono::seconds watchdog)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        // The parent's pool threads do not exist in a forked child, so work handed to them could
        // wait forever.
        at::set_num_threads(1);
        const rlimit cap { static_cast<rlim_t>(addressSpaceInUse() + extraBytes),
                           static_cast<rlim_t>(addressSpaceInUse() + extraBytes) };
        setrlimit(RLIMIT_AS, &cap);
        const auto start = std::chrono::steady_clock::now();
        std::string text;
        try
        {
            text = body();
        }
        catch (const std::exception& e)
        {
            // A std::bad_alloc from hitting the cap ends up here too, so it counts as exited, with
            // "uncaught: " in front of its message.
            text = std::string("uncaught: ") + e.what();
        }
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writeAll(pipeEnds[1], std::to_string(seconds) + "\n" + text);
        // Skips the exit handlers, static destructors and stdio buffers inherited from the parent,
        // which must run or be flushed only there.
        _exit(0);
    }
    // While the parent held this end open, read would not report the end of the stream after the
    // child is gone.
    close(pipeEnds[1]);
    ChildOutcome outcome;
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + watchdog;
    int status = 0;
    while (true)
    {
        pollfd p { pipeEnds[0], POLLIN, 0 };
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            kill(child, SIGKILL);
            outcome.timedOut = true;
            break;
        }
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) > 0)
        {
            char buffer[4096];
            const auto n = read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeEnds[0]);
    // Waiting only after the pipe is drained matters: a child with more text than the pipe holds
    // would block in write and not exit. A child killed by the watchdog is reaped here as well,
    // and its outcome has both timedOut and signal set.
    waitpid(child, &status, 0);
    if (!outcome.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !received.empty())
    {
        outcome.exited = true;
        // Only the first newline separates the run time from the text, so the text may have
        // several lines.
        const auto newline = received.find('\n');
        outcome.seconds = std::stod(received.substr(0, newline));
        outcome.text = newline == std::string::npos ? "" : received.substr(newline + 1);
    }
    else if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

std::string describe(const ChildOutcome& outcome)
{
    std::ostringstream s;
    if (outcome.timedOut)
        s << "stopped by the watchdog";
    else if (outcome.exited)
        s << "exited after " << outcome.seconds << " s: " << outcome.text.substr(0, 300);
    else
        s << "crashed (signal " << outcome.signal << ")";
    return s.str();
}
}
