#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace engine_test
{
// How a body run in a child process ended.
struct ChildOutcome
{
    bool exited = false;   // returned its text (else it crashed or was stopped)
    int signal = 0;        // the signal that ended it, if one did
    bool timedOut = false; // stopped by the watchdog
    std::string text;      // what the body returned
    double seconds = 0.0;  // the body's own run time
};

// Runs `body` in a forked child whose address space may grow by at most
// `extraBytes` beyond what it holds at the fork, and stops it after
// `watchdog`. Lets a test watch an input exhaust memory, crash or hang
// without taking the test process with it.
ChildOutcome runInBoundedChild(const std::function<std::string()>& body, long long extraBytes,
                               std::chrono::seconds watchdog);

// "exited", "crashed (signal 11)" or "stopped after 10 s", for messages.
std::string describe(const ChildOutcome& outcome);
}
