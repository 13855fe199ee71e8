#pragma once

#include <optional>
#include <sys/types.h>

namespace pexora
{
// The user owning the other end of a loopback TCP connection, found in the
// kernel's socket tables; nothing when it cannot be found.
std::optional<uid_t> loopbackPeerUid(int connection);

// True when the peer of `connection` runs as this process's effective user.
bool peerIsSameUser(int connection);
}
