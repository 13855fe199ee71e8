#include "service/AudioFiles.h"

#include <sndfile.h>
#include <soxr.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <vector>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pexora
{
namespace
{
constexpr sf_count_t readBlockFrames = 1 << 16;

std::runtime_error readError(const std::filesystem::path& path, const std::string& reason)
{
    return std::runtime_error("cannot read " + path.filename().string() + ": " + reason);
}

// Opens without blocking (a FIFO would wait for a writer) and only a regular
// file, checked on the descriptor itself.
int openRegularFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw readError(path, std::strerror(errno));
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const bool folder = S_ISDIR(status.st_mode);
        close(fd);
        throw readError(path, folder ? "it is a folder" : "not a regular file");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
}

AudioData readAudioFile(const std::filesystem::path& path, const AudioReadLimits& limits)
{
    // The descriptor stays ours: libsndfile neither closes it on a failed open
    // nor after sf_close.
    const std::unique_ptr<int, void (*)(int*)> descriptor(new int(openRegularFile(path)), [](int* fd) {
        close(*fd);
        delete fd;
    });
    SF_INFO info {};
    SNDFILE* file = sf_open_fd(*descriptor, SFM_READ, &info, SF_FALSE);
    if (file == nullptr)
        throw readError(path, sf_strerror(nullptr));
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
    if (info.channels < 1 || info.channels > 256)
        throw readError(path, "invalid channel count " + std::to_string(info.channels));
    if (info.samplerate < minSampleRate || info.samplerate > maxSampleRate)
        throw readError(path, "its sample rate of " + std::to_string(info.samplerate) + " Hz is outside "
                                  + std::to_string(minSampleRate) + " to " + std::to_string(maxSampleRate) + " Hz");

    const double maxFrames = limits.maxSeconds * info.samplerate;
    std::vector<float> samples;
    std::vector<float> block(static_cast<size_t>(readBlockFrames) * static_cast<size_t>(info.channels));
    sf_count_t frames = 0;
    for (;;)
    {
        if (limits.stopRequested && limits.stopRequested())
            break;
        const sf_count_t got = sf_readf_float(file, block.data(), readBlockFrames);
        if (got <= 0)
            break;
        if (static_cast<double>(frames + got) > maxFrames)
            throw AudioTooLong(path.filename().string() + " is longer than "
                               + std::to_string(static_cast<int64_t>(limits.maxSeconds)) + " seconds");
        samples.insert(samples.end(), block.begin(), block.begin() + got * info.channels);
        frames += got;
    }
    if (frames == 0 && sf_error(file) != SF_ERR_NO_ERROR)
        throw readError(path, sf_strerror(file));

    // Copied out of the vector, which goes with this scope (a view of it, such
    // as a one-channel transpose that counts as contiguous, would dangle).
    AudioData out;
    out.samples = torch::empty({ info.channels, static_cast<int64_t>(frames) }, torch::kFloat32);
    out.samples.copy_(
        torch::from_blob(samples.data(), { static_cast<int64_t>(frames), info.channels }, torch::kFloat32).t());
    out.sampleRate = info.samplerate;
    return out;
}

void writeStemFile(const std::filesystem::path& path, const torch::Tensor& samples, int sampleRate, StemFormat format)
{
    if (samples.dim() != 2)
        throw std::runtime_error("stem samples must be channels x frames");
    const auto channels = samples.size(0);
    auto interleaved = samples.to(torch::kCPU, torch::kFloat32).clamp(-1.0, 1.0).t().contiguous();

    const auto failure = [&path](const std::string& reason) {
        return std::runtime_error("cannot write " + path.string() + ": " + reason);
    };
    std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw failure(std::strerror(errno));
    fchmod(fd, 0644);

    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels);
    info.format = (format == StemFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
    // The descriptor stays ours, so it is closed exactly once on every path.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr)
    {
        const std::string reason = sf_strerror(nullptr);
        close(fd);
        unlink(pattern.c_str());
        throw failure(reason);
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t frames = interleaved.size(0);
    errno = 0;
    const sf_count_t written = frames > 0 ? sf_writef_float(file, interleaved.data_ptr<float>(), frames) : 0;
    std::string error = written != frames ? sf_strerror(file) : "";
    const int writeErrno = errno;
    const int closeResult = sf_close(file);
    if (error.empty() && closeResult != 0)
        error = sf_error_number(closeResult);
    if (close(fd) != 0 && error.empty())
        error = std::strerror(errno);
    if (!error.empty())
    {
        // libsndfile words a failed write as its own error; the system's reason says more.
        if (writeErrno != 0 && error.find(std::strerror(writeErrno)) == std::string::npos)
            error = std::strerror(writeErrno);
        unlink(pattern.c_str());
        throw failure(error);
    }
    if (std::rename(pattern.c_str(), path.c_str()) != 0)
    {
        const std::string why = std::strerror(errno);
        unlink(pattern.c_str());
        throw failure(why);
    }
}

torch::Tensor resampleChannels(const torch::Tensor& samples, int fromRate, int toRate)
{
    if (fromRate < minSampleRate || fromRate > maxSampleRate || toRate < minSampleRate || toRate > maxSampleRate)
        throw std::runtime_error("cannot resample from " + std::to_string(fromRate) + " to " + std::to_string(toRate)
                                 + " Hz: rates must lie from " + std::to_string(minSampleRate) + " to "
                                 + std::to_string(maxSampleRate) + " Hz");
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
