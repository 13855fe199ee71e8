/*
 * Builds an argument list for the desktop's opener and runs it in a separate process. openFolder
 * and openWebPage go through their command builders, which give an empty list for a refused target
 * or a missing opener; launch answers that with false. A true result says that the process was
 * forked, not that the program ran or showed anything.
 */
#include "editor/settings/DesktopLauncher.h"

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace DesktopLauncher
{
juce::String openerProgram()
{
    const auto path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/local/bin:/usr/bin:/bin");
    // Directories are tried in PATH order and the first executable match wins.
    for (const auto& dir : juce::StringArray::fromTokens(path, ":", ""))
    {
        if (!juce::File::isAbsolutePath(dir))
            continue; // never the working directory
        const auto candidate = juce::File(dir).getChildFile("xdg-open");
        if (candidate.existsAsFile() && access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }
    return {};
}

juce::StringArray commandForFolder(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    const auto program = openerProgram();
    if (program.isEmpty() || !path.startsWithChar('/') || !folder.isDirectory())
        return {};
    return { program, path };
}

juce::StringArray commandForWebPage(const juce::String& address)
{
    // Lower-casing lets an upper-case scheme pass too; the address itself is handed on unchanged.
    const auto scheme = address.upToFirstOccurrenceOf("://", false, false).toLowerCase();
    const auto program = openerProgram();
    if (program.isEmpty() || (scheme != "http" && scheme != "https") || address.containsAnyOf("\r\n"))
        return {};
    return { program, address };
}

bool launch(const juce::StringArray& command)
{
    if (command.isEmpty())
        return false;

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls run.
    std::vector<std::string> storage;
    for (const auto& a : command)
        storage.push_back(a.toStdString());
    // These pointers refer into storage, so it must be complete before they are taken and must
    // stay unchanged until execv. The closing null marks the end of the list for execv.
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        // The grandchild runs the program; the child exits at once so the
        // program is adopted by init and never becomes our zombie.
        const pid_t grandchild = fork();
        if (grandchild == 0)
        {
            // Keeps the opened program from holding the host's inherited files and sockets; the
            // standard streams 0 to 2 stay open.
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            execv(argv[0], argv.data());
            // Reached when execv fails. _exit skips the exit handlers and stream buffers that fork
            // copied from the host.
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    // This waits for the short-lived child, not for the opened program, and resumes when a signal
    // interrupts it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool openFolder(const juce::File& folder)
{
    return launch(commandForFolder(folder));
}

bool openWebPage(const juce::String& address)
{
    return launch(commandForWebPage(address));
}
} // namespace DesktopLauncher
