#pragma once

#include <filesystem>
#include <vector>

namespace drumcorpus
{
constexpr int corpusSampleRate = 44100;

// Two-channel audio at the corpus rate, channels kept apart.
struct StereoAudio
{
    std::vector<float> left;
    std::vector<float> right;
    std::size_t frames() const { return left.size(); }
    void resize(std::size_t frames)
    {
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
    }
};

// Reads any file libsndfile knows, converts it to the corpus rate (soxr) and
// to two channels (mono is duplicated, extra channels dropped). A headerless
// .raw file is read as an STK rawwave (16-bit big-endian mono, 22050 Hz), a
// .pat file as a GUS patch (readGusPatch).
// Throws std::runtime_error on failure.
StereoAudio readStereo(const std::filesystem::path& file);

enum class AudioFileFormat
{
    flac24,
    wavFloat
};

// Writes the audio at the corpus rate. Throws std::runtime_error on failure.
void writeStereo(const std::filesystem::path& file, const StereoAudio& audio, AudioFileFormat format);
}
