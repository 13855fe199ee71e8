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
int selfConnectedSocket(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}
}

TEST(EnginePeer, ASelfConnectionIsServedByNoProcessAndTheLogShowsItsEnds)
{
    int port = 0;
    const int fd = selfConnectedSocket(port);
    ASSERT_GE(fd, 0) << "no self-connection on this system";
    EXPECT_FALSE(isListenerOfConnectionOwnedBy(fd, ::getpid()));
    const auto end = "127.0.0.1 port " + std::to_string(port);
    EXPECT_EQ(describeConnection(fd), end + " to " + end);
    ::close(fd);
}

TEST(EnginePeer, AnUnconnectedSocketIsDescribedAsSuch)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(describeConnection(fd), "not connected");
    ::close(fd);
}
