/*
 * Checks the sandbox's cleanup across processes: the process that made the folder removes it on
 * exit, and a forked child does not. Both tests use a helper that forks and passes the child's
 * text back through a pipe.
 */
#include "common/TestSandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Forks a child that runs `child` and exits; returns what it wrote to the pipe.
template <typename Child>
std::string inChild(Child child)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        const std::string said = child();
        if (write(fds[1], said.data(), said.size()) < 0)
            _exit(2);
        close(fds[1]);
        std::exit(0); // exit, not _exit: the exit handlers must run
    }
    // The parent must drop its own write end, or the read loop would never see the end of the
    // stream.
    close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // The child closes the pipe before its exit handlers run, so only this wait ensures that they
    // have finished.
    waitpid(pid, &status, 0);
    return said;
}
}

TEST(TestSandbox, IsRemovedWhenItsProcessExits)
{
    const std::string root = inChild([] {
        testing_sandbox::enterSandbox();
        testing_sandbox::makeTempFolder("left-behind");
        return testing_sandbox::sandboxRoot().string();
    });
    ASSERT_FALSE(root.empty());
    EXPECT_FALSE(std::filesystem::exists(root)) << root;
}

TEST(TestSandbox, SurvivesAForkedChildsExit)
{
    const auto folder = testing_sandbox::makeTempFolder("kept");
    // The child inherits the parent's exit handler, which must notice that the process id differs.
    inChild([] { return std::string("done"); });
    EXPECT_TRUE(std::filesystem::is_directory(testing_sandbox::sandboxRoot()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}
