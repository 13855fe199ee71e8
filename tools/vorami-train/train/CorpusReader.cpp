#include "train/CorpusReader.h"

#include "corpus/StemNames.h"
#include "corpus/StereoAudio.h"

#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace drumtraining
{
namespace
{
struct SndFileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};
}

torch::Tensor readStereoFrames(const std::filesystem::path& file, int64_t offset, int64_t frames)
{
    SF_INFO info {};
    const auto open = [&]
    {
        std::unique_ptr<SNDFILE, SndFileCloser> opened(sf_open(file.c_str(), SFM_READ, &info));
        if (!opened)
            throw std::runtime_error("cannot read " + file.string());
        return opened;
    };
    auto handle = open();
    if (info.samplerate != drumcorpus::corpusSampleRate || info.channels != 2)
        throw std::runtime_error(file.string() + " is not stereo at the corpus rate");
    auto out = torch::zeros({ 2, frames });
    if (offset >= info.frames || frames <= 0)
        return out;
    if (offset > 0 && sf_seek(handle.get(), offset, SEEK_SET) < 0)
    {
        // libFLAC's seek can sync on a false frame header inside a frame's
        // audio and give up; decoding from the start always gets there.
        handle = open();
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
    const auto read = sf_readf_float(handle.get(), interleaved.data(), frames);
    // A cut-short or damaged file decodes fewer frames than its header holds:
    // reading the rest as silence would train and score on wrong stems.
    if (read < std::min<int64_t>(frames, info.frames - offset))
        throw std::runtime_error("cannot read " + file.string() + ": damaged or cut short");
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
    std::sort(grooves.begin(), grooves.end());
    if (grooves.empty())
        throw std::runtime_error("no grooves in " + splitFolder.string());
    extension = std::filesystem::exists(grooves.front() / "mixture.flac") ? ".flac" : ".wav";
    for (const auto& groove : grooves)
    {
        SF_INFO info {};
        std::unique_ptr<SNDFILE, SndFileCloser> handle(
            sf_open((groove / ("mixture" + extension)).c_str(), SFM_READ, &info));
        if (!handle)
            throw std::runtime_error("cannot read the mixture of " + groove.string());
        grooveFrames.push_back(info.frames);
    }
}

std::string CorpusReader::kitName(std::size_t index) const
{
    std::ifstream file(grooves[index] / "kit.txt");
    std::string name;
    std::getline(file, name);
    return name;
}

torch::Tensor CorpusReader::readStem(std::size_t index, int stem, int64_t offset, int64_t frames) const
{
    return readStereoFrames(grooves[index] / (drumcorpus::stemNames()[(std::size_t) stem] + extension), offset, frames);
}

torch::Tensor CorpusReader::readStems(std::size_t index, int64_t offset, int64_t frames) const
{
    std::vector<torch::Tensor> stems;
    for (int stem = 0; stem < drumcorpus::stemCount; ++stem)
        stems.push_back(readStem(index, stem, offset, frames));
    return torch::stack(stems);
}

torch::Tensor CorpusReader::readMixture(std::size_t index) const
{
    return readStereoFrames(grooves[index] / ("mixture" + extension), 0, grooveFrames[index]);
}
}
