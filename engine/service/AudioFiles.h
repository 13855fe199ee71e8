#pragma once

#include <filesystem>

#include <torch/torch.h>

namespace pexora
{
struct AudioData
{
    torch::Tensor samples;  // channels x frames, float32, host
    int sampleRate = 0;
};

// Reads a whole WAV, AIFF, FLAC or MP3 file. Throws naming the file.
AudioData readAudioFile(const std::filesystem::path& path);

enum class StemFormat
{
    Wav,
    Flac
};

// Writes channels x frames as 24-bit WAV or FLAC. Samples beyond full scale
// clip instead of wrapping. The file is written under a temporary name in the
// same folder and renamed over `path`, so a reader never sees half a file.
void writeStemFile(const std::filesystem::path& path, const torch::Tensor& samples, int sampleRate, StemFormat format);

// Resamples every channel of channels x frames from one rate to another.
torch::Tensor resampleChannels(const torch::Tensor& samples, int fromRate, int toRate);
}
