/*
 * Reads audio files into two-channel float audio at the corpus sample rate, and writes such audio
 * back as 24-bit FLAC or float WAV. readInterleaved hides the differences between file formats,
 * and readStereo then brings the channels to two, resamples if needed and splits them into left
 * and right. Failures to open, convert or fully write a file are thrown as std::runtime_error with
 * the path in the message.
 */
#include "corpus/StereoAudio.h"

#include "corpus/GusPatch.h"
#include "corpus/LowerCase.h"

#include <sndfile.h>
#include <soxr.h>

#include <memory>
#include <stdexcept>

namespace drumcorpus
{
namespace
{
// Lets SndFilePtr close the file on every way out, including the throws.
struct SndFileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

// Samples are stored frame by frame, so the number of frames is samples.size() / channels.
struct InterleavedAudio
{
    std::vector<float> samples;
    int channels = 1;
    int sampleRate = 0;
};

InterleavedAudio readInterleaved(const std::filesystem::path& file)
{
    if (lowerCase(file.extension().string()) == ".pat")
    {
        // GUS patches go through their own reader and count as mono. The waveform is not const so
        // that its samples can be moved out rather than copied.
        auto waveform = readGusPatch(file);
        return { std::move(waveform.samples), 1, waveform.sampleRate };
    }
    // Zeroed because libsndfile expects format 0 when it is to detect the format from the file's
    // header.
    SF_INFO info {};
    // Headerless .raw files are STK's rawwaves: 16-bit big-endian mono at 22050 Hz.
    if (file.extension() == ".raw")
    {
        // Without a header libsndfile cannot detect anything, so the caller has to supply all
        // three values.
        info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG;
        info.channels = 1;
        info.samplerate = 22050;
    }
    SndFilePtr handle(sf_open(file.c_str(), SFM_READ, &info));
    // Without a handle, sf_strerror(nullptr) gives the reason the last open failed.
    if (!handle)
        throw std::runtime_error("cannot read " + file.string() + ": " + sf_strerror(nullptr));
    // readStereo divides by both values, so neither may be zero.
    if (info.channels < 1 || info.samplerate <= 0)
        throw std::runtime_error("bad audio format in " + file.string());
    InterleavedAudio audio;
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.samples.resize((std::size_t) info.frames * (std::size_t) info.channels);
    // The frame count in info is what the file announces. The buffer is sized by it and then
    // shrunk to what was really read, so a truncated file does not end in made-up silence.
    const sf_count_t read = sf_readf_float(handle.get(), audio.samples.data(), info.frames);
    audio.samples.resize((std::size_t) read * (std::size_t) info.channels);
    return audio;
}
}

StereoAudio readStereo(const std::filesystem::path& file)
{
    const auto source = readInterleaved(file);
    const auto& interleaved = source.samples;
    const int channels = source.channels;
    const auto read = (sf_count_t) (interleaved.size() / (std::size_t) channels);
    const int sampleRate = source.sampleRate;

    std::vector<float> stereo((std::size_t) read * 2);
    for (sf_count_t i = 0; i < read; ++i)
    {
        const float l = interleaved[(std::size_t) i * (std::size_t) channels];
        // Mono goes to both sides at full level. Of files with more than two channels, only the
        // first two are used.
        const float r = channels > 1 ? interleaved[(std::size_t) i * (std::size_t) channels + 1] : l;
        stereo[(std::size_t) i * 2] = l;
        stereo[(std::size_t) i * 2 + 1] = r;
    }

    // Audio already at the corpus rate passes through unchanged, and empty audio never reaches the
    // resampler.
    if (sampleRate != corpusSampleRate && read > 0)
    {
        // A file at half the corpus rate has ratio 2, so 1000 frames get room for 2016 frames, or
        // 4032 floats. The 16 spare frames cover rounding.
        const double ratio = (double) corpusSampleRate / sampleRate;
        // Interleaved: two floats per output frame.
        std::vector<float> converted(((std::size_t)((double) read * ratio) + 16) * 2);
        std::size_t done = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // soxr counts in frames per channel, hence size() / 2 going in and done * 2 coming back.
        const auto error = soxr_oneshot(sampleRate, corpusSampleRate, 2, stereo.data(), (std::size_t) read, nullptr,
                                        converted.data(), converted.size() / 2, &done, &io, &quality, nullptr);
        if (error)
            throw std::runtime_error("cannot resample " + file.string() + ": " + error);
        // Cuts off the spare room, which would otherwise be left as silence at the end.
        converted.resize(done * 2);
        stereo.swap(converted);
    }

    StereoAudio audio;
    const std::size_t frames = stereo.size() / 2;
    audio.left.resize(frames);
    audio.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        audio.left[i] = stereo[i * 2];
        audio.right[i] = stereo[i * 2 + 1];
    }
    return audio;
}

// Replaces an existing file. Float WAV keeps samples beyond +-1.0, while FLAC clips them.
void writeStereo(const std::filesystem::path& file, const StereoAudio& audio, AudioFileFormat format)
{
    SF_INFO info {};
    info.samplerate = corpusSampleRate;
    info.channels = 2;
    info.format =
        format == AudioFileFormat::flac24 ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_24) : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    SndFilePtr handle(sf_open(file.c_str(), SFM_WRITE, &info));
    if (!handle)
        throw std::runtime_error("cannot write " + file.string() + ": " + sf_strerror(nullptr));
    // Integer formats: map +-1.0 to full scale without libsndfile's wrap-around.
    sf_command(handle.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> interleaved(audio.frames() * 2);
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        interleaved[i * 2] = audio.left[i];
        interleaved[i * 2 + 1] = audio.right[i];
    }
    const auto written = sf_writef_float(handle.get(), interleaved.data(), (sf_count_t) audio.frames());
    // A short write, on a full disk for instance, is reported, but the partial file stays behind.
    if (written != (sf_count_t) audio.frames())
        throw std::runtime_error("short write to " + file.string());
}
}
