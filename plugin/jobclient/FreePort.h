#pragma once

// A TCP port in 10000..59999 that could be bound and listened on just now,
// or 0 when no candidate worked within the time limit.
int findFreePort(int timeLimitMs = 10000);

// Whether a listening TCP socket can be made on the port (all local
// addresses, address reuse on, backlog 128). The test socket is closed again.
bool canListenOn(int port);
