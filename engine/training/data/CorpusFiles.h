#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pexora
{
// The track folders of a corpus folder, sorted by name; hidden entries (a
// leading dot) and plain files are never tracks. A missing folder is an error
// naming it.
std::vector<std::string> listTrackFolders(const std::filesystem::path& folder);

// One stem file: an audio file (channels x samples, float32) that must be at
// `sample_rate`, else refused naming the file and both rates; or, with
// `use_array_file`, a stored array as written. The result is the caller's own
// copy: writing into it never reaches the file.
torch::Tensor readStemFile(const std::filesystem::path& path, bool use_array_file, int64_t sample_rate);

inline constexpr const char* audio_file_suffix = ".wav";
inline constexpr const char* array_file_suffix = ".npy";
}
