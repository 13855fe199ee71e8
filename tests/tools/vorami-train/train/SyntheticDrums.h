#pragma once

#include <filesystem>

// Writes a small Hydrogen kit of synthesized drum sounds (kick sweep, snare
// tone and noise, closed and open hats, two toms, ride partials, crash noise,
// cowbell), so a groove can be rendered without the Debian kits.
std::filesystem::path writeSyntheticDrumKit(const std::filesystem::path& parent);
