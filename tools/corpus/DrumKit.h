#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace drumcorpus
{
// One sample of an instrument, used for velocities in [minVelocity, maxVelocity].
struct KitLayer
{
    std::filesystem::path file;
    float minVelocity = 0.0f;
    float maxVelocity = 1.0f;
    float gain = 1.0f;
};

struct KitInstrument
{
    std::string name;
    float volume = 1.0f;
    float gain = 1.0f;
    bool muted = false;
    std::vector<KitLayer> layers;
};

struct DrumKit
{
    std::string name;
    std::filesystem::path folder;
    std::vector<KitInstrument> instruments;
};

// Reads a Hydrogen kit's drumkit.xml (both the layered format and the older
// one-file-per-instrument format). Layers whose file is missing are dropped.
// Throws std::runtime_error when the file cannot be read.
DrumKit loadDrumKit(const std::filesystem::path& kitFolder);

// Parses the text of a drumkit.xml; sample paths are made relative to kitFolder.
DrumKit parseDrumKit(const std::string& xml, const std::filesystem::path& kitFolder);
}
