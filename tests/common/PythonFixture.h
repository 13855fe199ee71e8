#pragma once

#include <filesystem>
#include <string>

namespace engine_test
{
// Runs `script` with the system's Python 3.11 (which has python3-torch) and
// fails the calling test when it exits non-zero. Used to write PyTorch-made
// fixtures.
void runPython(const std::string& script);

// Quoted as a Python string literal.
std::string pyString(const std::filesystem::path& path);
}
