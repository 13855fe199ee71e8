/*
 * Pairs the running flag with one process-wide eventfd, created on first use, that waits can poll.
 */
#include "service/ServerStop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "service/ControlServer.h"

namespace pexora
{
namespace
{
int stopEvent()
{
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}
}

void startServing()
{
    uint64_t count = 0;
    // Drains stops left from an earlier run, so the descriptor does not start out readable; the
    // non-blocking read ends the loop once the counter is zero.
    if (stopEvent() >= 0)
        while (read(stopEvent(), &count, sizeof count) > 0)
        {
        }
    server_running = true;
}

void stopServing()
{
    // Cleared before the wake-up, so a woken waiter already sees it false.
    server_running = false;
    const uint64_t one = 1;
    if (stopEvent() >= 0)
        while (write(stopEvent(), &one, sizeof one) < 0 && errno == EINTR)
        {
        }
}

int servingStoppedDescriptor()
{
    return stopEvent();
}
}
