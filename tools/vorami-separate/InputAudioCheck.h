#pragma once

#include <filesystem>
#include <string>

// Opens an input the way the engine will and reads its first frame, so that
// a file the engine would skip is refused before any engine starts. Returns
// the reason it cannot be separated, or nothing.
std::string unusableInputAudio(const std::filesystem::path& file);
