/*
 * Reads one split of a rendered corpus from disk through libsndfile and turns it into float
 * tensors. Construction lists the groove folders, sorts them and records each mixture's frame
 * count; later calls index into those two parallel lists, so a groove keeps its index for the
 * reader's life. Stem and mixture reads end in readStereoFrames, which opens the file anew on each
 * call, so no handle is held between reads. checkFiles looks at headers alone, while silentStems
 * decodes audio.
 */
#include "train/CorpusReader.h"

#include "corpus/StemNames.h"
#include "corpus/StereoAudio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace drumtraining
{
namespace
{
// unique_ptr skips its deleter for a null pointer, so a failed sf_open never reaches sf_close.
struct SndFileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// What keeps a corpus file from being read, as the end of a sentence; empty when nothing does.
std::string corpusFileProblem(const std::filesystem::path& file)
{
    // libsndfile expects a zeroed format field when a file is opened for reading.
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndFileCloser> handle(sf_open(file.c_str(), SFM_READ, &info));
    if (!handle)
        return std::filesystem::exists(file) ? "unreadable" : "missing";
    if (info.samplerate != drumcorpus::corpusSampleRate)
        return "at " + std::to_string(info.samplerate) + " Hz";
    if (info.channels != 2)
        return std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels");
    return {};
}
}

torch::Tensor readStereoFrames(const std::filesystem::path& file, int64_t offset, int64_t frames)
{
    SF_INFO info {};
    // A lambda because the seek fallback below needs a second, fresh handle at frame 0.
    const auto open = [&] {
        std::unique_ptr<SNDFILE, SndFileCloser> opened(sf_open(file.c_str(), SFM_READ, &info));
        if (!opened)
            throw std::runtime_error("cannot read " + file.string());
        return opened;
    };
    auto handle = open();
    if (info.samplerate != drumcorpus::corpusSampleRate || info.channels != 2)
        throw std::runtime_error(file.string() + " is not stereo at the corpus rate");
    auto out = torch::zeros({ 2, frames });
    // An offset at or past the end gives plain silence, not an error, but only after the rate and
    // channel check above.
    if (offset >= info.frames || frames <= 0)
        return out;
    if (offset > 0 && sf_seek(handle.get(), offset, SEEK_SET) < 0)
    {
        // libFLAC's seek can sync on a false frame header inside a frame's
        // audio and give up; decoding from the start always gets there.
        handle = open();
        // Decodes and drops exactly offset frames; the min keeps the last chunk from overshooting.
        // An offset of 20000 takes 8192, 8192 and then 3616. A read of nothing must throw, or the
        // loop would never end.
        constexpr int64_t chunkFrames = 8192;
        std::vector<float> skipped((std::size_t) chunkFrames * 2);
        for (int64_t left = offset; left > 0;)
        {
            const auto got = sf_readf_float(handle.get(), skipped.data(), std::min(left, chunkFrames));
            if (got <= 0)
                throw std::runtime_error("cannot seek in " + file.string());
            left -= got;
        }
    }
    std::vector<float> interleaved((std::size_t) frames * 2);
    // Fewer frames than asked is normal near the end: at offset 90000 of a 100000-frame file, a
    // request for 20000 must yield 10000, and the other 10000 stay zero in the result.
    const auto read = sf_readf_float(handle.get(), interleaved.data(), frames);
    // A cut-short or damaged file decodes fewer frames than its header holds:
    // reading the rest as silence would train and score on wrong stems.
    if (read < std::min<int64_t>(frames, info.frames - offset))
        throw std::runtime_error("cannot read " + file.string() + ": damaged or cut short");
    // out[0] and out[1] are views into out's storage, and a fresh tensor's rows are contiguous, so
    // writing through these pointers fills out itself.
    auto* left = out[0].data_ptr<float>();
    auto* right = out[1].data_ptr<float>();
    for (sf_count_t i = 0; i < read; ++i)
    {
        left[i] = interleaved[(std::size_t) i * 2];
        right[i] = interleaved[(std::size_t) i * 2 + 1];
    }
    return out;
}

CorpusReader::CorpusReader(const std::filesystem::path& splitFolder)
{
    if (std::filesystem::is_directory(splitFolder))
        for (const auto& entry : std::filesystem::directory_iterator(splitFolder))
            if (entry.is_directory())
                grooves.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes an index mean the same groove on
    // every run over the same folders.
    std::sort(grooves.begin(), grooves.end());
    if (grooves.empty())
        throw std::runtime_error("no grooves in " + splitFolder.string());
    // The first groove decides the extension for the whole split, so every groove must use the
    // same file format.
    extension = std::filesystem::exists(grooves.front() / "mixture.flac") ? ".flac" : ".wav";
    for (const auto& groove : grooves)
    {
        SF_INFO info {};
        std::unique_ptr<SNDFILE, SndFileCloser> handle(
            sf_open((groove / ("mixture" + extension)).c_str(), SFM_READ, &info));
        if (!handle)
            throw std::runtime_error("cannot read the mixture of " + groove.string());
        // Pushed in the order of the sorted folders, which keeps grooveFrames[i] the length of
        // grooves[i].
        grooveFrames.push_back(info.frames);
    }
}

std::string CorpusReader::kitName(std::size_t index) const
{
    // Takes the first line only; when the file is absent getline fails and the name stays empty.
    std::ifstream file(grooves[index] / "kit.txt");
    std::string name;
    std::getline(file, name);
    return name;
}

torch::Tensor CorpusReader::readStem(std::size_t index, int stem, int64_t offset, int64_t frames) const
{
    // stem must be a valid index into stemNames().
    return readStereoFrames(grooves[index] / (drumcorpus::stemNames()[(std::size_t) stem] + extension), offset, frames);
}

torch::Tensor CorpusReader::readStems(std::size_t index, int64_t offset, int64_t frames) const
{
    std::vector<torch::Tensor> stems;
    for (int stem = 0; stem < drumcorpus::stemCount; ++stem)
        stems.push_back(readStem(index, stem, offset, frames));
    // stack adds the leading stem dimension and needs equal shapes, which holds because each read
    // is padded to the same number of frames.
    return torch::stack(stems);
}

torch::Tensor CorpusReader::readMixture(std::size_t index) const
{
    return readStereoFrames(grooves[index] / ("mixture" + extension), 0, grooveFrames[index]);
}

void CorpusReader::checkFiles() const
{
    for (const auto& groove : grooves)
    {
        std::vector<std::string> names { "mixture" };
        for (const auto& stem : drumcorpus::stemNames())
            names.push_back(stem);
        for (const auto& name : names)
        {
            const auto file = groove / (name + extension);
            // The problem completes the sentence thrown below: a 48000 Hz file reads as "is at
            // 48000 Hz".
            const auto problem = corpusFileProblem(file);
            if (!problem.empty())
                throw std::runtime_error("corpus: " + file.string() + " is " + problem
                                         + "; every file must be stereo at "
                                         + std::to_string(drumcorpus::corpusSampleRate) + " Hz");
        }
    }
}

std::vector<int> CorpusReader::silentStems() const
{
    // Rendered silence is exact zeros; anything a listener could hear is far above this.
    constexpr float silentPeak = 1e-6f;
    constexpr sf_count_t chunkFrames = 16384;
    // Holds two samples per frame, so this relies on the files being stereo, which checkFiles
    // establishes.
    std::vector<float> samples(static_cast<std::size_t>(chunkFrames) * 2);
    const auto sounds = [&](const std::filesystem::path& file) {
        SF_INFO info {};
        std::unique_ptr<SNDFILE, SndFileCloser> handle(sf_open(file.c_str(), SFM_READ, &info));
        if (!handle)
            throw std::runtime_error("cannot read " + file.string());
        for (sf_count_t got; (got = sf_readf_float(handle.get(), samples.data(), chunkFrames)) > 0;)
            for (sf_count_t i = 0; i < got * info.channels; ++i)
                if (std::abs(samples[static_cast<std::size_t>(i)]) > silentPeak)
                    return true;
        return false;
    };
    std::vector<int> silent;
    for (int stem = 0; stem < drumcorpus::stemCount; ++stem)
    {
        const auto& name = drumcorpus::stemNames()[static_cast<std::size_t>(stem)];
        // none_of stops at the first groove where the stem sounds, so only a stem silent
        // everywhere has all its files decoded to the end.
        if (std::none_of(grooves.begin(), grooves.end(),
                         [&](const std::filesystem::path& groove) { return sounds(groove / (name + extension)); }))
            silent.push_back(stem);
    }
    return silent;
}
}
