#pragma once

namespace pexora
{
// The control server's running flag (server_running) with a descriptor that
// turns readable when the flag is cleared, so that the waits for a new
// connection or a command end at once instead of at their next poll timeout.
void startServing();
void stopServing();

// Readable from stopServing() until the next startServing(); -1 when the
// system gave none (the waits then end at their timeouts, as before).
int servingStoppedDescriptor();
}
