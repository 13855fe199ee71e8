#pragma once

#include <filesystem>
#include <string>

// Writes a tiny SoundFont 2 file, <folder>/<fileStem>.sf2: a drum program
// "Standard" (bank 128, program 0) whose keys 36 and 42 (closed hi-hat) play
// a decaying low sine and keys 38, 46 (open hi-hat) and 48 (GM's Hi-Mid Tom,
// avldrums' hat swish) decaying noise; "Copy" (bank 128, program 1) plays
// the same instrument; a melodic "Piano" (bank 0) plays it too. Files of
// another `recording` hold other samples: a sine a few hertz apart, other noise.
std::filesystem::path writeFixtureSoundFont(const std::filesystem::path& folder,
                                            const std::string& fileStem = "Fixture", unsigned recording = 0);
