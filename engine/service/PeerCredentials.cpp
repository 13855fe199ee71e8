/*
 * Finds which user owns the other end of a loopback TCP connection by matching the connection's
 * two addresses against the kernel's socket table, then compares that user with the process's
 * effective one. Both ends of a loopback connection appear in the same table, so the peer's row is
 * the one with the addresses swapped. A failed lookup yields no user, which the comparison treats
 * as a mismatch.
 */
#include "service/PeerCredentials.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace pexora
{
namespace
{
// The address form of /proc/net/tcp and tcp6: the raw address words in
// memory order as hexadecimal, a colon, the port in hexadecimal.
std::string procAddress(const sockaddr_storage& address)
{
    char text[64];
    if (address.ss_family == AF_INET)
    {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
        return text;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    uint32_t words[4];
    static_assert(sizeof words == sizeof a.sin6_addr);
    std::memcpy(words, &a.sin6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                  ntohs(a.sin6_port));
    return text;
}
}

std::optional<uid_t> loopbackPeerUid(int connection)
{
    sockaddr_storage local {}, peer {};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    if (getsockname(connection, reinterpret_cast<sockaddr*>(&local), &localSize) != 0
        || getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
        return std::nullopt;
    if (local.ss_family != peer.ss_family || (local.ss_family != AF_INET && local.ss_family != AF_INET6))
        return std::nullopt;
    // The peer's own socket lists the peer address as local and ours as remote.
    const std::string wantedLocal = procAddress(peer);
    const std::string wantedRemote = procAddress(local);
    // IPv4 and IPv6 sockets are listed in separate tables; if the file cannot be opened, the reads
    // below get nothing and no user is found.
    std::ifstream table(local.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits;
        long uid = -1;
        // The uid is the eighth field; a row that does not parse this far is skipped.
        if (!(fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (localAddress == wantedLocal && remoteAddress == wantedRemote)
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

bool peerIsSameUser(int connection)
{
    const auto uid = loopbackPeerUid(connection);
    return uid.has_value() && *uid == geteuid();
}
}
