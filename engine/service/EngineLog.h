#pragma once

#include <string>

namespace pexora
{
// Whole lines on the engine's standard output or error, flushed at once: the
// plug-in forwards both into its log and threads must not interleave.
void printLine(const std::string& line);
void printErrorLine(const std::string& line);
}
