#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <torch/torch.h>

struct sf_private_tag;

namespace pexora
{
enum class StemFormat
{
    Wav,
    Flac
};

// One stem file written piece by piece as 24-bit WAV or FLAC. The samples go
// to a temporary file in the target's folder; `commit` renames it over the
// target, so a reader never sees half a file, and a writer dropped before
// `commit` (a failed or stopped separation) removes its temporary file.
// Samples beyond full scale clip instead of wrapping. Every failure throws
// "cannot write <target>: <reason>".
class StemFileWriter
{
public:
    StemFileWriter(std::filesystem::path target, int64_t channels, int sampleRate, StemFormat format);
    ~StemFileWriter();
    StemFileWriter(const StemFileWriter&) = delete;
    StemFileWriter& operator=(const StemFileWriter&) = delete;

    // Appends channels x frames.
    void write(const torch::Tensor& samples);
    // Completes the encoding; the target is not touched yet.
    void finish();
    // Completes the encoding if needed and puts the file in place.
    void commit();

private:
    std::runtime_error failure(const std::string& reason) const;
    void discard();
    // A write that fell short discards the file and throws with the reason.
    void failUnlessWritten(bool written);

    // Frames converted per call into the file.
    static constexpr int64_t blockFrames = 4096;

    std::filesystem::path target;
    std::string temporary;
    int64_t channels;
    std::vector<float> interleaved;
    // 24-bit WAV samples packed here and written as the file's own bytes.
    bool packed = false;
    std::vector<unsigned char> bytes;
    int fd = -1;
    ::sf_private_tag* file = nullptr;
};
}
