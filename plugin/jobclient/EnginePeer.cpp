/*
 * Tells whether a given process is the one listening at the far end of a local TCP connection, by
 * joining two views in /proc. The peer address of the connected socket selects the matching
 * listeners from the kernel's TCP tables, which yields their inode numbers, and the links in the
 * process's descriptor folder yield the inodes it holds. The process passes when at least one
 * listener matches and it holds all that match. Nothing is kept between calls, so an answer
 * describes the moment it was made.
 */
#include "jobclient/EnginePeer.h"

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The tables' state column for a listening socket, compared as text because the kernel prints it
// as two upper-case hex digits.
constexpr const char* listenState = "0A";

struct Peer
{
    int family = 0;
    uint32_t v4 = 0;               // as stored in the socket address
    std::array<uint32_t, 4> v6 {}; // as stored in the socket address
    int port = 0;
};

bool parseWords(const std::string& hex, uint32_t* words, size_t count)
{
    if (hex.size() != count * 8)
        return false;
    for (size_t i = 0; i < count; ++i)
        words[i] = (uint32_t) std::strtoul(hex.substr(i * 8, 8).c_str(), nullptr, 16);
    return true;
}

// The kernel prints each 32-bit address word as the number it holds in memory.
bool acceptsPeer(const std::string& hexAddress, bool isV6Table, const Peer& peer)
{
    if (!isV6Table)
    {
        uint32_t word = 0;
        if (!parseWords(hexAddress, &word, 1))
            return false;
        return peer.family == AF_INET && (word == 0 || word == peer.v4);
    }

    std::array<uint32_t, 4> words {};
    if (!parseWords(hexAddress, words.data(), 4))
        return false;
    const bool wildcard = words == std::array<uint32_t, 4> {};
    if (peer.family == AF_INET6)
        return wildcard || words == peer.v6;
    // A dual-stack listener also takes IPv4 connections.
    const bool mapped = words[0] == 0 && words[1] == 0 && words[2] == htonl(0xFFFF) && words[3] == peer.v4;
    // A mapped IPv4 address is ::ffff:a.b.c.d: two zero words, then 0x0000FFFF in network order,
    // then the IPv4 word. htonl gives the constant the memory order that the parsed words have.
    return wildcard || mapped;
}

// Adds to the set, so that both tables can be gathered into one result. A table that cannot be
// opened adds nothing.
void collectListeners(const char* table, bool isV6Table, const Peer& peer, std::set<std::string>& inodes)
{
    std::ifstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The two queue sizes share one field, joined by a colon, and so do the timer and its
        // expiry; the tenth field is therefore the inode. A line with fewer fields is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != listenState)
            continue;
        // In 0100007F:1F90 the part after the colon is the port, 0x1F90 or 8080, already in host
        // order.
        const auto colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        const int port = (int) std::strtol(local.substr(colon + 1).c_str(), nullptr, 16);
        if (port == peer.port && acceptsPeer(local.substr(0, colon), isV6Table, peer))
            inodes.insert(inode);
    }
}

// Empty when the descriptor folder cannot be opened, for example because the process has ended;
// the ownership test then fails.
std::set<std::string> socketInodesOf(pid_t pid)
{
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return inodes;
    while (auto* entry = ::readdir(dir))
    {
        char target[128];
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
        // The entries "." and ".." are no links and end here, as does a descriptor closed since it
        // was listed. readlink writes no terminator, hence the explicit length below.
        if (length <= 0)
            continue;
        const std::string link(target, (size_t) length);
        const std::string prefix = "socket:[";
        // The link socket:[12345] gives 12345, the same text as the table's inode column, so the
        // two compare as strings.
        if (link.compare(0, prefix.size(), prefix) == 0 && link.back() == ']')
            inodes.insert(link.substr(prefix.size(), link.size() - prefix.size() - 1));
    }
    ::closedir(dir);
    return inodes;
}

// Family 0 for an address of another family.
Peer endpointOf(const sockaddr_storage& address)
{
    Peer peer;
    if (address.ss_family == AF_INET)
    {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        peer.family = AF_INET;
        peer.v4 = v4->sin_addr.s_addr;
        peer.port = ntohs(v4->sin_port);
    }
    else if (address.ss_family == AF_INET6)
    {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        peer.family = AF_INET6;
        // The 16 bytes are copied unconverted, which keeps them comparable with the words parsed
        // from the table.
        for (int i = 0; i < 4; ++i)
            std::memcpy(&peer.v6[(size_t) i], &v6->sin6_addr.s6_addr[i * 4], 4);
        peer.port = ntohs(v6->sin6_port);
    }
    return peer;
}

// An endpoint of family 0 comes out as "? port 0".
std::string describeEndpoint(const Peer& endpoint)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (endpoint.family == AF_INET)
        ::inet_ntop(AF_INET, &endpoint.v4, text, sizeof(text));
    else if (endpoint.family == AF_INET6)
        ::inet_ntop(AF_INET6, endpoint.v6.data(), text, sizeof(text));
    return std::string(text) + " port " + std::to_string(endpoint.port);
}
}

bool isListenerOfConnectionOwnedBy(int connectedSocket, pid_t pid)
{
    if (pid <= 0)
        return false;

    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (::getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;

    const Peer peer = endpointOf(address);
    if (peer.family == 0)
        return false;

    std::set<std::string> listeners;
    collectListeners("/proc/net/tcp", false, peer, listeners);
    // The IPv6 table is needed for an IPv4 peer too, because a dual-stack listener is listed
    // there.
    collectListeners("/proc/net/tcp6", true, peer, listeners);
    // Without this test the loop below would have nothing to check and the answer would be true.
    if (listeners.empty())
        return false;

    // One matching listener outside the process is enough to refuse, since that one may have taken
    // the connection.
    const auto owned = socketInodesOf(pid);
    for (const auto& inode : listeners)
        if (owned.count(inode) == 0)
            return false;
    return true;
}

std::string describeConnection(int connectedSocket)
{
    sockaddr_storage local {}, peer {};
    socklen_t localLength = sizeof(local), peerLength = sizeof(peer);
    if (::getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || ::getpeername(connectedSocket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return "not connected";
    return describeEndpoint(endpointOf(local)) + " to " + describeEndpoint(endpointOf(peer));
}
