#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/ControlReplies.h"
#include "service/ControlServer.h"
#include "service/EngineLog.h"
#include "service/EngineOptions.h"
#include "service/JobStart.h"
#include "service/JobState.h"
#include "service/JsonNesting.h"
#include "service/LineFramer.h"
#include "service/ServerStop.h"

namespace pexora
{
namespace
{
constexpr size_t receiveBytes = 4096;
constexpr size_t maxLineBytes = 1 << 20;
// Commands are flat objects; anything nested deeper is refused before it is
// parsed, since printing or freeing such a value recurses once per level.
constexpr size_t maxNesting = 32;
// Longest excerpt of a received value that goes into the log.
constexpr size_t maxEchoBytes = 200;
// How often a connection waiting for data looks at the running flag, so that
// "quit" on one connection never waits for a read on another.
constexpr int receivePollMs = 100;

struct ConnectionError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

void sendReply(int connection, const nlohmann::ordered_json& reply)
{
    const std::string line = reply.dump() + "\n";
    size_t sent = 0;
    while (sent < line.size())
    {
        const ssize_t n = send(connection, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ConnectionError(std::string("send failed: ") + std::strerror(errno));
        sent += static_cast<size_t>(n);
    }
}

// Waits for data while the server runs. Returns false when the flag was cleared.
bool waitForData(int connection)
{
    pollfd watched[2] = { { connection, POLLIN, 0 }, { servingStoppedDescriptor(), POLLIN, 0 } };
    while (server_running.load())
    {
        const int ready = poll(watched, watched[1].fd >= 0 ? 2 : 1, receivePollMs);
        if (ready > 0 && watched[0].revents != 0)
            return true;
        if (ready < 0 && errno != EINTR)
            throw ConnectionError(std::string("poll failed: ") + std::strerror(errno));
    }
    return false;
}

std::vector<std::string> argumentList(const nlohmann::json& command, bool& usable)
{
    usable = false;
    std::vector<std::string> out;
    auto args = command.find("args");
    if (args == command.end() || !args->is_array())
        return out;
    for (const auto& item : *args)
    {
        if (!item.is_string())
            return {};
        out.push_back(item.get<std::string>());
    }
    usable = true;
    return out;
}

std::string excerpt(const std::string& text)
{
    if (text.size() <= maxEchoBytes)
        return text;
    size_t cut = maxEchoBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 character
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Handles one command line. Returns false after "quit".
bool handleLine(int connection, const std::string& rawLine)
{
    const auto first = rawLine.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return true;
    const auto last = rawLine.find_last_not_of(" \t\r\n\f\v");
    const std::string line = rawLine.substr(first, last - first + 1);

    if (jsonNestingDepth(line) > maxNesting)
    {
        printLine("Command nested deeper than " + std::to_string(maxNesting) + " levels; refused");
        sendReply(connection, replies::nestedTooDeeply());
        return true;
    }
    nlohmann::json value;
    try
    {
        value = nlohmann::json::parse(line);
    }
    // Not only parse_error: a number too large for a double is an
    // out_of_range error, and must not end the server either.
    catch (const nlohmann::json::exception& e)
    {
        printLine("Invalid JSON received: " + excerpt(e.what()));
        sendReply(connection, replies::invalidJson());
        return true;
    }
    if (!value.is_object())
    {
        printLine("Command is not a JSON object: " + excerpt(value.dump()));
        sendReply(connection, replies::notAnObject());
        return true;
    }
    const auto commandMember = value.find("command");
    const std::string command =
        commandMember != value.end() && commandMember->is_string() ? commandMember->get<std::string>() : "";

    if (command == "start")
    {
        bool usable = false;
        const auto arguments = argumentList(value, usable);
        if (!usable)
        {
            sendReply(connection, replies::startWithoutArguments());
            return true;
        }
        // Held across the reply and the start, so the reply tells the truth
        // about whether this start runs a job.
        const auto starting = lockJobStart();
        sendReply(connection, jobIsRunning() ? replies::startIgnored() : replies::startAccepted());
        init(arguments);
    }
    else if (command == "progress")
        sendReply(connection, replies::progress(get_progress()));
    else if (command == "ack_complete")
    {
        {
            std::lock_guard<std::mutex> lock(engine_lock);
            job_state.job_completed = false;
            job_state.job_progress = progressStartValue;
        }
        sendReply(connection, replies::acknowledged());
    }
    else if (command == "interrupt")
        sendReply(connection, interrupt());
    else if (command == "quit")
    {
        printLine("Quit command received");
        sendReply(connection, replies::quitting());
        stopServing();
        return false;
    }
    else
        sendReply(connection, replies::unknownCommand());
    return true;
}

void serve(int connection)
{
    LineFramer framer(maxLineBytes);
    char data[receiveBytes];
    while (server_running.load())
    {
        try
        {
            if (!waitForData(connection))
                break;
            const ssize_t got = recv(connection, data, sizeof data, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw ConnectionError(std::string("receive failed: ") + std::strerror(errno));
            if (got == 0)
            {
                printLine("Client closed the connection");
                stopServing();
                break;
            }
            framer.append(data, static_cast<size_t>(got));
            while (auto line = framer.nextLine())
                if (!handleLine(connection, *line))
                    return;
        }
        catch (const LineFramer::InvalidUtf8& e)
        {
            printLine(std::string("Decoding error: ") + e.what());
            printLine("Closing the connection");
            stopServing();
            break;
        }
        catch (const ConnectionError& e)
        {
            printLine(std::string("Connection error: ") + e.what());
            stopServing();
            break;
        }
        catch (const OptionError&)
        {
            // The start's argument list was refused: this connection ends, the
            // server goes on.
            throw;
        }
        catch (const std::exception& e)
        {
            printLine(std::string("Error handling command: ") + e.what());
            stopServing();
            break;
        }
    }
}
}

void handle_client(int connection)
{
    printLine("Client connected");
    try
    {
        serve(connection);
    }
    catch (const std::exception& e)
    {
        printLine(std::string("Connection ended: ") + e.what());
    }
    close(connection);

    {
        std::lock_guard<std::mutex> lock(engine_lock);
        if (!job_state.job_completed)
            job_state.interrupt_requested = true;
    }
    if (auto worker = currentWorker())
    {
        worker->wait();
        clearWorkerIf(worker);
    }
    printLine("Client handler finished");
}
}
