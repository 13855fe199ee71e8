/*
 * Finds a port for a server that is yet to start, by drawing random candidates and testing each
 * with a real bind and listen. The test socket is closed again, so the port is not reserved and
 * whoever connects later has to check which program answers.
 */
#include "jobclient/FreePort.h"

#include <juce_core/juce_core.h>

#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool canListenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    // Lets the bind succeed on a port that merely has old connections in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((uint16_t) port);

    // listen is part of the test because, with address reuse, a bind can succeed on a port where
    // listening then fails.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 128) == 0;
    ::close(fd);
    return ok;
}

PortRange localEphemeralPorts()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    PortRange range;
    if (!(in >> range.first >> range.last) || range.first > range.last)
        return {};
    return range;
}

int findFreePort(int timeLimitMs)
{
    constexpr int lowest = 10000, highest = 59999;
    const auto ephemeral = localEphemeralPorts();
    // A range of 32768 to 60999 holds 59999 but not 10000, so it is avoided and 10000 to 32767
    // remain. A range of 1024 to 65535 holds both ends; avoiding it would leave no candidate.
    const bool avoidEphemeral = !(ephemeral.contains(lowest) && ephemeral.contains(highest));
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (;;)
    {
        if (juce::Time::getMillisecondCounterHiRes() - start >= timeLimitMs)
            return 0;
        // nextInt excludes its upper bound, so the 1 makes 59999 possible.
        const int candidate = lowest + juce::Random::getSystemRandom().nextInt(highest - lowest + 1);
        if (avoidEphemeral && ephemeral.contains(candidate))
            continue;
        if (canListenOn(candidate))
            return candidate;
    }
}
