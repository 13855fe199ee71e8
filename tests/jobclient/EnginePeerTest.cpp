/*
 * Checks how the far end of a TCP connection is attributed to a process and described for the log,
 * using real loopback sockets. The hard case is a socket connected to itself, which
 * selfConnectedSocket() builds for IPv4 and IPv6.
 */
#include <gtest/gtest.h>

#include "jobclient/EnginePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A socket connected to itself: what a connect to a loopback port nobody
// listens on yields when the kernel picks that very port as the source.
int selfConnectedSocket(int family, int& port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (family == AF_INET)
    {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    else
    {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
    }
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    // The port was left at 0, so bind() lets the kernel choose one. getsockname() writes it back
    // into the same storage, and connect() then targets the socket's own address. The order of the
    // three calls is what makes both ends equal.
    if (fd < 0 || ::bind(fd, raw, length) != 0 || ::getsockname(fd, raw, &length) != 0
        || ::connect(fd, raw, length) != 0)
    {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return fd;
}
}

TEST(EnginePeer, ASelfConnectionIsServedByNoProcessAndTheLogShowsItsEnds)
{
    const struct
    {
        int family;
        const char* loopback;
    } cases[] = { { AF_INET, "127.0.0.1" }, { AF_INET6, "::1" } };
    for (const auto& c : cases)
    {
        int port = 0;
        const int fd = selfConnectedSocket(c.family, port);
        ASSERT_GE(fd, 0) << "no self-connection on " << c.loopback;
        // This process does hold the socket, yet nobody listens on that port, so owning an end
        // must not count as serving it.
        EXPECT_FALSE(isListenerOfConnectionOwnedBy(fd, ::getpid())) << c.loopback;
        const auto end = std::string(c.loopback) + " port " + std::to_string(port);
        EXPECT_EQ(describeConnection(fd), end + " to " + end);
        ::close(fd);
    }
}

TEST(EnginePeer, AnUnconnectedSocketIsDescribedAsSuch)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(describeConnection(fd), "not connected");
    ::close(fd);
}
