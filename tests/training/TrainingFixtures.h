#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "training/data/TrainingRecords.h"

namespace training_fixtures
{
// A fresh folder in the test sandbox.
std::filesystem::path freshFolder(const std::string& prefix);

// A stereo WAV file whose left channel is `ramp` + i / 1024 at sample i
// (right: its negation), `samples` long at `rate`.
void writeWav(const std::filesystem::path& path, int64_t samples, int rate, double ramp);

// The same stereo ramp as a float32 .npy file (channels x samples), unwrapped.
void writeNpyStem(const std::filesystem::path& path, int64_t samples, double ramp);

// A .npy file with the given header description and raw data bytes.
void writeNpy(const std::filesystem::path& path, const std::string& descr, const std::string& shape, const void* data,
              size_t bytes, bool fortran = false, int version = 1);

// Empty folders with these names (and any parents).
void makeFolders(const std::filesystem::path& parent, const std::vector<std::string>& names);

// Left channel of `stem` in `item` at `sample`.
double stemAt(const pexora::TrackExample& item, const std::string& stem, int64_t sample = 0);

YAML::Node yaml(const std::string& text);
}
