/*
 * Writes a line, its newline and the flush under one mutex that standard output and standard error
 * share, so lines from different threads stay whole.
 */
#include "service/EngineLog.h"

#include <cstdio>
#include <mutex>

namespace pexora
{
namespace
{
std::mutex outputMutex;

void write(FILE* stream, const std::string& line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
}

void printLine(const std::string& line)
{
    write(stdout, line);
}
void printErrorLine(const std::string& line)
{
    write(stderr, line);
}
}
