#pragma once

#include <filesystem>

// Writes a tiny SoundFont 2 file: a drum program "Standard" (bank 128,
// program 0) whose key 36 plays a decaying low sine and key 38 decaying
// noise; "Copy" (bank 128, program 1) plays the same instrument; a melodic
// "Piano" (bank 0) plays it too.
std::filesystem::path writeFixtureSoundFont(const std::filesystem::path& folder);
