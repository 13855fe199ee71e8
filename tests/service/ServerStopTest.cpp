#include <gtest/gtest.h>

#include <poll.h>

#include "service/ControlServer.h"
#include "service/ServerStop.h"

namespace
{
bool readableNow(int fd)
{
    pollfd watched { fd, POLLIN, 0 };
    return poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}
}

// The waits for a connection and for a command watch this descriptor beside
// their sockets: it must turn readable when serving stops, for every waiter
// at once, and stay quiet while the server runs again.
TEST(ServerStop, TheDescriptorIsReadableFromTheStopUntilTheNextStart)
{
    const int fd = pexora::servingStoppedDescriptor();
    ASSERT_GE(fd, 0);
    pexora::startServing();
    EXPECT_TRUE(pexora::server_running.load());
    EXPECT_FALSE(readableNow(fd));

    pexora::stopServing();
    EXPECT_FALSE(pexora::server_running.load());
    EXPECT_TRUE(readableNow(fd));
    EXPECT_TRUE(readableNow(fd)); // a second waiter sees it too

    pexora::startServing();
    EXPECT_TRUE(pexora::server_running.load());
    EXPECT_FALSE(readableNow(fd));
    pexora::stopServing();
    pexora::stopServing();
    pexora::startServing();
    EXPECT_FALSE(readableNow(fd));
    pexora::stopServing();
}
