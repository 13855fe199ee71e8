#pragma once

// Shared by the engine-host tests and the engine benchmark; needs no test framework.
namespace engine_test
{
// A loopback port that was free a moment ago.
int freePort();
}
