/*
 * Opens loopback TCP listeners, polls them and gives each accepted connection from the same user
 * its own thread running handle_client. inference_main stores the command line, main reads the
 * port from it, and the accept loop runs while server_running is set. A stop reaches the loop
 * through that flag, read again after each wait of at most 200 ms, and through a descriptor that
 * ends the wait early. Shutdown has a fixed order: listeners are closed, connection threads
 * joined, then workers joined.
 */
#include "service/ControlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "service/EngineLog.h"
#include "service/EngineOptions.h"
#include "service/JobState.h"
#include "service/PeerCredentials.h"
#include "service/ServerStop.h"
#include "service/WorkerThread.h"

namespace pexora
{
// Atomic because the accept loop reads it while connection threads run. It starts false, so main
// has to call startServing before the loop or the loop body would not run.
std::atomic<bool> server_running { false };

namespace
{
// Entry 0 is the program name and entry 1 the port; inference_main replaces the whole list on each
// call.
std::vector<std::string> commandLine;
constexpr int listenBacklog = 16;
// Bounds how long a cleared flag or an ended connection thread can go unnoticed when no descriptor
// becomes ready.
constexpr int acceptTimeoutMs = 200;

int parsePort(const std::vector<std::string>& arguments)
{
    const std::string usage = "usage: inference [-h] port";
    if (arguments.size() < 2)
        throw OptionError(usage + "\nerror: the following arguments are required: port");
    if (arguments.size() > 2)
        throw OptionError(usage + "\nerror: unrecognized arguments: " + arguments[2]);
    const std::string& text = arguments[1];
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(text.c_str(), &end, 10);
    // An empty text needs its own test: strtol then stops at the terminator, just as it does after
    // a good number. "80x" fails because parsing stops at the x, and a number too large for long
    // fails through errno.
    if (text.empty() || *end != '\0' || errno != 0)
        throw OptionError(usage + "\nerror: argument port: invalid int value: '" + text + "'");
    // Port 0 would make the system pick a free port that the client could not know, and 65535 is
    // the largest value the 16-bit cast in listenOn keeps intact: "70000" is refused here.
    if (port < 1 || port > 65535)
        throw OptionError(usage + "\nerror: argument port: out of range: " + text);
    return static_cast<int>(port);
}

int listenOn(int family, int port)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result;
    if (family == AF_INET)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    else
    {
        int only6 = 1;
        // Keeps this socket to IPv6, so it does not compete with the IPv4 listener for the same
        // port.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only6, sizeof only6);
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0 || listen(fd, listenBacklog) != 0)
    {
        // close may overwrite errno, and main builds its error text from the errno of the failed
        // bind or listen.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A connection's thread and whether it has returned, so that the accept loop
// joins each one as it ends instead of keeping every stack until the server stops.
struct Connection
{
    std::thread thread;
    // Shared between the entry and its thread, so the flag stays at one address while the vector
    // moves its entries or erases them.
    std::shared_ptr<std::atomic<bool>> ended;
};

void reapEnded(std::vector<Connection>& connections)
{
    for (auto it = connections.begin(); it != connections.end();)
    {
        if (it->ended->load())
        {
            // The flag is set as the thread's last step, so this join hardly waits. It must come
            // before the erase, because destroying a joinable std::thread terminates the process.
            it->thread.join();
            it = connections.erase(it);
        }
        else
            ++it;
    }
}
}

void main()
{
    printLine("Pexora engine starting");
    startServing();
    // An empty command line is replaced by a lone program name, so parsePort reports the missing
    // port in its usual words.
    const int port = parsePort(commandLine.empty() ? std::vector<std::string> { "inference" } : commandLine);

    // "localhost" may resolve to either loopback address: serve both, IPv4 at least.
    const int v4 = listenOn(AF_INET, port);
    if (v4 < 0)
        throw std::runtime_error("cannot listen on 127.0.0.1 port " + std::to_string(port) + ": "
                                 + std::strerror(errno));
    const int v6 = listenOn(AF_INET6, port);
    printLine("Engine listening on port " + std::to_string(port));

    std::vector<Connection> connections;
    std::vector<pollfd> listeners { { v4, POLLIN, 0 } };
    // A failed IPv6 listener is left out without an error, so the server also works on a machine
    // without IPv6.
    if (v6 >= 0)
        listeners.push_back({ v6, POLLIN, 0 });
    // Not a listener: it wakes the wait below when a connection stops the server.
    std::vector<pollfd> watched = listeners;
    // Appended after the listeners, so indexes below listeners.size() mean the same socket in both
    // vectors and the accept loop never tries to accept on this descriptor.
    if (servingStoppedDescriptor() >= 0)
        watched.push_back({ servingStoppedDescriptor(), POLLIN, 0 });
    try
    {
        while (server_running.load())
        {
            reapEnded(connections);
            for (auto& w : watched)
                w.revents = 0;
            const int ready = poll(watched.data(), watched.size(), acceptTimeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
            for (size_t k = 0; k < listeners.size(); ++k)
            {
                const auto& l = watched[k];
                if ((l.revents & POLLIN) == 0)
                    continue;
                const int connection = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                {
                    // These errors concern one attempt, such as a client that gave up before being
                    // accepted, so the loop goes on to the next listener. Any other accept error
                    // ends the loop.
                    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                        continue;
                    throw std::runtime_error(std::string("accept failed: ") + std::strerror(errno));
                }
                if (!peerIsSameUser(connection))
                {
                    printLine("Refused a connection from another user");
                    // handle_client closes the connections it is given; a refused one never gets
                    // there and must be closed here.
                    close(connection);
                    continue;
                }
                printLine("Connection accepted");
                auto ended = std::make_shared<std::atomic<bool>>(false);
                connections.push_back({ std::thread([connection, ended] {
                                            handle_client(connection);
                                            *ended = true;
                                        }),
                                        ended });
            }
        }
    }
    catch (const std::exception& e)
    {
        printLine(std::string("Server loop error: ") + e.what());
    }
    // Closed before the joins below, so no new client can connect while the old connections
    // finish.
    for (const auto& l : listeners)
        close(l.fd);
    printLine("Engine server stopped");

    // Nothing outlives the entry call. Once the flag is clear every connection
    // ends within one poll period, and its end steps stop the worker.
    for (auto& c : connections)
        c.thread.join();
    // Comes last, when no connection thread is left running beside it.
    joinWorkers(false);
}

void inference_main(int argc, const std::vector<std::string>& argv)
{
    // Clamps the count to the entries that exist: an argc of 5 with 2 strings stores 2, and a
    // negative argc stores none.
    const size_t count = argc < 0 ? 0 : std::min(static_cast<size_t>(argc), argv.size());
    commandLine.assign(argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(count));
    main();
}
}
