#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace pexora
{
// Set by main when it starts serving (startServing), cleared when a control
// connection ends (stopServing).
extern std::atomic<bool> server_running;

// Serves one control connection until it ends; owns and closes `connection`.
void handle_client(int connection);

// The control server: listens on the loopback port from the stored command
// line and serves every connection on its own thread until the running flag
// is cleared. Returns after every connection and worker thread has ended.
void main();

// Stores the first `argc` entries of `argv` as the engine's command line and
// runs main.
void inference_main(int argc, const std::vector<std::string>& argv);
}
