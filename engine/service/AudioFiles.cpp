#include "service/AudioFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <vector>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "models/common/ComputeThreads.h"
#include "service/StreamingResampler.h"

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
    struct stat status
    {
    };
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const bool folder = S_ISDIR(status.st_mode);
        close(fd);
        throw readError(path, folder ? "it is a folder" : "not a regular file");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Uncompressed samples in a container whose frames a seek reaches exactly:
// each frame reads alike from wherever the read starts.
bool seeksExactly(const SF_INFO& info)
{
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    const bool plain = encoding == SF_FORMAT_PCM_S8 || encoding == SF_FORMAT_PCM_U8 || encoding == SF_FORMAT_PCM_16
                       || encoding == SF_FORMAT_PCM_24 || encoding == SF_FORMAT_PCM_32 || encoding == SF_FORMAT_FLOAT
                       || encoding == SF_FORMAT_DOUBLE;
    return plain && info.seekable
           && (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_AIFF);
}

// Frames of an interleaved block into the channel rows of `out` (row stride
// `capacity`), from frame `at` on.
void toChannelRows(const float* block, int64_t frames, int64_t channels, float* out, int64_t capacity, int64_t at)
{
    for (int64_t c = 0; c < channels; ++c)
    {
        float* row = out + c * capacity + at;
        for (int64_t k = 0; k < frames; ++k)
            row[k] = block[k * channels + c];
    }
}

// Frames each part thread reads at least: a shorter file is read by one.
constexpr int64_t partFrames = int64_t(1) << 18;

// Reads frames [from, to) of the file open on `fd` through a handle of its
// own into the channel rows of `out` (row stride `capacity`); returns the
// frames read, fewer when the file ends early, a stop came or the handle
// does not see the same stream.
int64_t readPart(int fd, const SF_INFO& expected, int64_t from, int64_t to, float* out, int64_t capacity,
                 const AudioReadLimits& limits)
{
    // A description of its own, so the parts' positions are independent.
    int own = -1;
    try
    {
        own = openRegularFile("/proc/self/fd/" + std::to_string(fd));
    }
    catch (const std::exception&)
    {
        return 0;
    }
    SF_INFO info {};
    SNDFILE* file = sf_open_fd(own, SFM_READ, &info, SF_FALSE);
    int64_t done = 0;
    if (file != nullptr && info.format == expected.format && info.channels == expected.channels
        && info.frames == expected.frames && info.samplerate == expected.samplerate
        && sf_seek(file, from, SEEK_SET) == from)
    {
        const int64_t channels = info.channels;
        std::vector<float> block(static_cast<size_t>(readBlockFrames) * static_cast<size_t>(channels));
        while (from + done < to)
        {
            if (limits.stopRequested && limits.stopRequested())
                break;
            const sf_count_t got =
                sf_readf_float(file, block.data(), std::min<int64_t>(readBlockFrames, to - from - done));
            if (got <= 0)
                break;
            toChannelRows(block.data(), got, channels, out, capacity, from + done);
            done += got;
        }
    }
    if (file != nullptr)
        sf_close(file);
    close(own);
    return done;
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
    // Straight into channels x frames, sized by the header's frame count, so
    // the input is held once while it is read. The header is believed only
    // as far as the file's size can hold (two frames a byte, beyond any
    // codec's usual ratio) and the bound allow; a header that undercounts
    // makes the buffer grow.
    const int64_t channels = info.channels;
    struct stat status
    {
    };
    const double fileBytes = fstat(*descriptor, &status) == 0 ? static_cast<double>(status.st_size) : 0.0;
    int64_t capacity = static_cast<int64_t>(
        std::clamp(std::min(static_cast<double>(info.frames), 2.0 * fileBytes), static_cast<double>(readBlockFrames),
                   std::max(static_cast<double>(readBlockFrames), maxFrames + 1.0)));
    auto samples = torch::empty({ channels, capacity }, torch::kFloat32);
    int64_t frames = 0;

    // The frames the header claims, in parts at once, where each is sure to
    // read as it would in one pass; what lies beyond them follows below.
    const int threads = limits.threads > 0 ? limits.threads : std::min(allowedCpuCount(), 8);
    const int64_t claimed = info.frames;
    const int64_t parts = std::min<int64_t>(threads, claimed / partFrames);
    if (parts > 1 && seeksExactly(info) && claimed <= capacity && static_cast<double>(claimed) <= maxFrames)
    {
        std::vector<int64_t> done(static_cast<size_t>(parts), 0);
        std::vector<std::thread> readers;
        for (int64_t k = 0; k < parts; ++k)
            readers.emplace_back([&, k] {
                done[static_cast<size_t>(k)] =
                    readPart(*descriptor, info, claimed * k / parts, claimed * (k + 1) / parts,
                             samples.data_ptr<float>(), capacity, limits);
            });
        for (auto& reader : readers)
            reader.join();
        // The frames read without a gap from the start.
        for (int64_t k = 0; k < parts; ++k)
        {
            frames += done[static_cast<size_t>(k)];
            if (done[static_cast<size_t>(k)] != claimed * (k + 1) / parts - claimed * k / parts)
                break;
        }
        if (limits.stopRequested && limits.stopRequested())
        {
            AudioData out;
            out.samples = samples.narrow(1, 0, frames).clone();
            out.sampleRate = info.samplerate;
            return out;
        }
        // A file that is not what its header says is read again in one pass.
        if (frames < claimed || sf_seek(file, frames, SEEK_SET) != frames)
        {
            frames = 0;
            sf_seek(file, 0, SEEK_SET);
        }
    }

    std::vector<float> block(static_cast<size_t>(readBlockFrames) * static_cast<size_t>(channels));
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
        if (frames + got > capacity)
        {
            capacity = static_cast<int64_t>(std::min(maxFrames + 1.0, std::max(1.5 * capacity, double(frames + got))));
            auto grown = torch::empty({ channels, capacity }, torch::kFloat32);
            grown.narrow(1, 0, frames).copy_(samples.narrow(1, 0, frames));
            samples = grown;
        }
        toChannelRows(block.data(), got, channels, samples.data_ptr<float>(), capacity, frames);
        frames += got;
    }
    if (frames == 0 && sf_error(file) != SF_ERR_NO_ERROR)
        throw readError(path, sf_strerror(file));

    AudioData out;
    // A header that overcounted leaves room that goes with a copy.
    out.samples = frames == capacity ? samples : samples.narrow(1, 0, frames).clone();
    out.sampleRate = info.samplerate;
    return out;
}

void writeStemFile(const std::filesystem::path& path, const torch::Tensor& samples, int sampleRate, StemFormat format)
{
    if (samples.dim() != 2)
        throw std::runtime_error("stem samples must be channels x frames");
    StemFileWriter writer(path, samples.size(0), sampleRate, format);
    writer.write(samples);
    writer.commit();
}

torch::Tensor resampleChannels(const torch::Tensor& samples, int fromRate, int toRate)
{
    StreamingResampler resampler(samples.size(0), samples.size(1), fromRate, toRate);
    auto output = torch::empty({ samples.size(0), resampler.outputFrames() }, torch::kFloat32);
    const auto head = resampler.process(samples);
    output.narrow(1, 0, head.size(1)).copy_(head);
    const auto tail = resampler.finish();
    output.narrow(1, head.size(1), tail.size(1)).copy_(tail);
    return output;
}
}
