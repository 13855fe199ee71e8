#include "service/AudioFiles.h"

#include <sndfile.h>
#include <soxr.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pexora
{
AudioData readAudioFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error("cannot read audio from " + path.string() + ": it is a folder");
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot read audio from " + path.string() + ": " + sf_strerror(nullptr));
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
    {
        sf_close(file);
        throw std::runtime_error("cannot read audio from " + path.string() + ": invalid stream parameters");
    }
    auto interleaved = torch::empty({ static_cast<int64_t>(info.frames), info.channels }, torch::kFloat32);
    const sf_count_t got = info.frames > 0 ? sf_readf_float(file, interleaved.data_ptr<float>(), info.frames) : 0;
    const std::string error = sf_error(file) != SF_ERR_NO_ERROR ? sf_strerror(file) : "";
    sf_close(file);
    if (!error.empty() && got <= 0)
        throw std::runtime_error("cannot read audio from " + path.string() + ": " + error);
    AudioData out;
    out.samples = interleaved.narrow(0, 0, got).t().contiguous();
    out.sampleRate = info.samplerate;
    return out;
}

void writeStemFile(const std::filesystem::path& path, const torch::Tensor& samples, int sampleRate, StemFormat format)
{
    if (samples.dim() != 2)
        throw std::runtime_error("stem samples must be channels x frames");
    const auto channels = samples.size(0);
    auto interleaved = samples.to(torch::kCPU, torch::kFloat32).clamp(-1.0, 1.0).t().contiguous();

    std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("cannot create a file in " + path.parent_path().string() + ": " + std::strerror(errno));
    fchmod(fd, 0644);

    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels);
    info.format = (format == StemFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr)
    {
        close(fd);
        unlink(pattern.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t frames = interleaved.size(0);
    const sf_count_t written = frames > 0 ? sf_writef_float(file, interleaved.data_ptr<float>(), frames) : 0;
    const std::string error = written != frames ? sf_strerror(file) : "";
    const int closeResult = sf_close(file);
    if (!error.empty() || closeResult != 0)
    {
        unlink(pattern.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + (error.empty() ? "close failed" : error));
    }
    if (std::rename(pattern.c_str(), path.c_str()) != 0)
    {
        const std::string why = std::strerror(errno);
        unlink(pattern.c_str());
        throw std::runtime_error("cannot write " + path.string() + ": " + why);
    }
}

torch::Tensor resampleChannels(const torch::Tensor& samples, int fromRate, int toRate)
{
    if (fromRate < 1 || toRate < 1)
        throw std::runtime_error("cannot resample with a sample rate below 1 Hz");
    auto input = samples.to(torch::kCPU, torch::kFloat32).contiguous();
    const int64_t channels = input.size(0);
    const int64_t frames = input.size(1);
    const auto outFrames = static_cast<int64_t>(std::llround(static_cast<double>(frames) * toRate / fromRate));
    auto output = torch::zeros({ channels, outFrames }, torch::kFloat32);
    if (frames == 0 || outFrames == 0)
        return output;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::vector<const float*> in(static_cast<size_t>(channels));
    std::vector<float*> out(static_cast<size_t>(channels));
    for (int64_t c = 0; c < channels; ++c)
    {
        in[static_cast<size_t>(c)] = input[c].data_ptr<float>();
        out[static_cast<size_t>(c)] = output[c].data_ptr<float>();
    }
    size_t done = 0;
    soxr_error_t error = soxr_oneshot(fromRate, toRate, static_cast<unsigned>(channels), in.data(),
                                      static_cast<size_t>(frames), nullptr, out.data(), static_cast<size_t>(outFrames),
                                      &done, &io, &quality, nullptr);
    if (error != nullptr)
        throw std::runtime_error(std::string("resampling failed: ") + error);
    return output;
}
}
