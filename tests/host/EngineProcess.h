#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "common/LoopbackPort.h"

namespace engine_test
{
using namespace std::chrono_literals;

// An engine folder for one test: the test build of the engine module and an
// empty resources folder.
std::filesystem::path makeTestEngineFolder();

// The real enginehost, started with `arguments` after its path, its output
// (both streams) collected in a file.
class EngineProcess
{
public:
    EngineProcess(const std::filesystem::path& engineFolder, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& extraEnvironment = {},
                  const std::filesystem::path& workingDirectory = {});
    ~EngineProcess();

    // The exit status, or nothing when it did not end in time (it is killed then).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    std::string output() const;
    pid_t processId() const { return pid; }

private:
    pid_t pid = -1;
    std::filesystem::path log;
};

// One control connection to an engine.
class ControlClient
{
public:
    // Connects to 127.0.0.1:port, retrying until `timeout`; nothing on failure.
    static std::unique_ptr<ControlClient> connectTo(int port, std::chrono::milliseconds timeout = 20s);
    ~ControlClient();

    void sendRaw(const std::string& bytes);
    // The next reply line, or nothing when none came in time or the peer closed.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
    // Sends `line` and a line feed, returns the parsed reply (null when none).
    nlohmann::json command(const std::string& line, std::chrono::milliseconds timeout = 10s);
    // True when the engine closed the connection within `timeout`.
    bool closedByPeer(std::chrono::milliseconds timeout);

private:
    explicit ControlClient(int socket) : fd(socket) {}
    int fd;
    std::string buffer;
};
}
