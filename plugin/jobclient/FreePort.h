#pragma once

struct PortRange
{
    int first = 0;
    int last = -1; // empty
    bool contains(int port) const { return port >= first && port <= last; }
};

// The kernel's source ports for outgoing connections
// (/proc/sys/net/ipv4/ip_local_port_range); empty when unreadable.
PortRange localEphemeralPorts();

// A TCP port in 10000..59999 that could be bound and listened on just now,
// or 0 when no candidate worked within the time limit. Ports of the local
// ephemeral range are avoided where the span holds others: a connection to
// such a port before its server listens can be given that very port as its
// source and connect to itself.
int findFreePort(int timeLimitMs = 10000);

// Whether a listening TCP socket can be made on the port (all local
// addresses, address reuse on, backlog 128). The test socket is closed again.
bool canListenOn(int port);
