/*
 * Runs an engine as a child process and talks to it over a loopback TCP socket. One class spawns
 * the child with its own environment and log file, then polls for its exit; its pid field is
 * positive only while there is a child left to reap. The other class connects by retrying, sends
 * text lines and cuts the received byte stream back into lines through a buffer kept between
 * calls.
 */
#include "EngineProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "common/TestSandbox.h"

extern char** environ;

namespace engine_test
{
std::filesystem::path makeTestEngineFolder()
{
    const auto folder = testing_sandbox::makeTempFolder("engine");
    std::filesystem::create_directories(folder / "resources");
    const std::filesystem::path module(TEST_MODULE_PATH);
    std::filesystem::create_symlink(module, folder / module.filename());
    return folder;
}

EngineProcess::EngineProcess(const std::filesystem::path& engineFolder, const std::vector<std::string>& arguments,
                             const std::map<std::string, std::string>& extraEnvironment,
                             const std::filesystem::path& workingDirectory)
{
    log = testing_sandbox::makeTempFolder("enginelog") / "output.txt";
    // Keyed by name so that later assignments replace inherited values. The caller's entries go in
    // last and can therefore override even the two set here.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string item(*e);
        const auto eq = item.find('=');
        env[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
    }
    env["PEXORA_ENGINE_DIR"] = engineFolder.string();
    env["OMP_NUM_THREADS"] = "1";
    for (const auto& [k, v] : extraEnvironment)
        env[k] = v;
    std::vector<std::string> envItems;
    for (const auto& [k, v] : env)
        envItems.push_back(k + "=" + v);
    // Holds pointers into the strings of envItems, so that vector must be complete before this one
    // is filled and must outlive the spawn call.
    std::vector<char*> envp;
    for (auto& item : envItems)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    std::vector<std::string> argItems { ENGINEHOST_PATH };
    argItems.insert(argItems.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& item : argItems)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open, so stderr shares stdout's file and offset and the two streams don't
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // A failed spawn must leave -1 here, because the destructor and waitForExit use the sign to
    // decide whether there is a child to signal.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

EngineProcess::~EngineProcess()
{
    if (pid > 0)
    {
        kill(pid, SIGKILL);
        // SIGKILL alone would leave a zombie; waiting collects it.
        waitpid(pid, nullptr, 0);
    }
}

std::optional<int> EngineProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid > 0)
    {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
        {
            // Once reaped, the number may be reused by the system, so it is forgotten before the
            // destructor could signal it.
            pid = -1;
            // Follows the shell convention for signals: a child ended by SIGKILL (9) yields 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Reached when the spawn failed or an earlier call already collected the child.
    return std::nullopt;
}

std::string EngineProcess::output() const
{
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::unique_ptr<ControlClient> ControlClient::connectTo(int port, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return std::unique_ptr<ControlClient>(new ControlClient(fd));
        // Each attempt takes a new socket, as one whose connect failed can't be portably reused.
        close(fd);
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

ControlClient::~ControlClient()
{
    close(fd);
}

void ControlClient::sendRaw(const std::string& bytes)
{
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // process.
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::optional<std::string> ControlClient::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true)
    {
        // Looks in the buffer before the socket, since one recv may bring several lines. From
        // "a\nb\nc" this call returns "a", the next returns "b" at once, and "c" waits for its
        // line feed.
        const auto feed = buffer.find('\n');
        if (feed != std::string::npos)
        {
            std::string line = buffer.substr(0, feed);
            buffer.erase(0, feed + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait forever.
        if (left.count() <= 0)
            return std::nullopt;
        pollfd pfd { fd, POLLIN, 0 };
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char data[4096];
        const ssize_t got = recv(fd, data, sizeof data, 0);
        if (got <= 0)
            return std::nullopt;
        buffer.append(data, static_cast<size_t>(got));
    }
}

nlohmann::json ControlClient::command(const std::string& line, std::chrono::milliseconds timeout)
{
    sendRaw(line + "\n");
    const auto reply = readLine(timeout);
    // The nullptr becomes a JSON null, while a reply that is not valid JSON throws from parse.
    if (!reply)
        return nullptr;
    return nlohmann::json::parse(*reply);
}

bool ControlClient::closedByPeer(std::chrono::milliseconds timeout)
{
    pollfd pfd { fd, POLLIN, 0 };
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char data[256];
    // Peeking keeps pending bytes for readLine. Zero means end of stream, so unread data gives
    // false.
    return recv(fd, data, sizeof data, MSG_PEEK) == 0;
}
}
