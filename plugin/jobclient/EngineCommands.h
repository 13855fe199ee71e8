#pragma once

// The fixed command lines of the engine's control protocol.
namespace EngineCommands
{
inline constexpr const char* progress = "{\"command\": \"progress\"}\n";
inline constexpr const char* ackComplete = "{\"command\": \"ack_complete\"}\n";
inline constexpr const char* interrupt = "{\"command\": \"interrupt\"}\n";
inline constexpr const char* quit = "{\"command\": \"quit\"}\n";
}
