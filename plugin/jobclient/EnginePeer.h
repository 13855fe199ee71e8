#pragma once

#include <string>
#include <sys/types.h>

// Whether every listening TCP socket that could have accepted this connected
// socket's connection (same port, the peer's address or a wildcard) is open
// in the process with this id. Loopback TCP carries no peer credentials, so
// the listener's socket is looked up in the process's descriptor table.
bool isListenerOfConnectionOwnedBy(int connectedSocket, pid_t pid);

// "<local address> port <n> to <peer address> port <n>" for a connected
// socket, "not connected" otherwise: for the log.
std::string describeConnection(int connectedSocket);
