#pragma once

#include <filesystem>
#include <functional>
#include <limits>

#include <torch/torch.h>

#include "service/SampleRates.h"
#include "service/StemFileWriter.h"

namespace pexora
{
struct AudioData
{
    torch::Tensor samples; // channels x frames, float32, host
    int sampleRate = 0;
};

struct AudioReadLimits
{
    // A longer file is refused with AudioTooLong once that much is read.
    double maxSeconds = std::numeric_limits<double>::infinity();
    // Polled between blocks, by the part threads too (at once); when it
    // turns true the read ends early with what it has.
    std::function<bool()> stopRequested;
    // Threads that read the parts of a long file whose frames a seek reaches
    // exactly (PCM WAV or AIFF) at once; 0: one per allowed CPU, up to 8.
    int threads = 0;
};

struct AudioTooLong : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Reads a whole WAV, AIFF, FLAC or MP3 file block by block, never trusting
// the header's length (the frames it claims may be read in parts at once,
// the same samples; what follows them is read after). Only a regular file is opened (so a pipe or device
// cannot block the reader). Throws naming the file and the reader's reason.
AudioData readAudioFile(const std::filesystem::path& path, const AudioReadLimits& limits = {});

// Writes channels x frames whole through a StemFileWriter.
void writeStemFile(const std::filesystem::path& path, const torch::Tensor& samples, int sampleRate, StemFormat format);

// Resamples every channel of channels x frames from one rate to another.
torch::Tensor resampleChannels(const torch::Tensor& samples, int fromRate, int toRate);
}
