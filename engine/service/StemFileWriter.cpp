#include "service/StemFileWriter.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pexora
{
namespace
{
// libsndfile words a failed write as its own error; the system's reason, when
// there is one, says more.
std::string preferSystemReason(std::string reason, int systemError)
{
    if (systemError != 0 && reason.find(std::strerror(systemError)) == std::string::npos)
        return std::strerror(systemError);
    return reason;
}
}

StemFileWriter::StemFileWriter(std::filesystem::path target_, int64_t channels_, int sampleRate, StemFormat format)
    : target(std::move(target_)), channels(channels_)
{
    temporary = (this->target.parent_path() / ("." + this->target.filename().string() + ".XXXXXX")).string();
    fd = mkstemp(temporary.data());
    if (fd < 0)
    {
        const std::string reason = std::strerror(errno);
        temporary.clear();
        throw failure(reason);
    }
    fchmod(fd, 0644);

    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels);
    info.format = (format == StemFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
    // The descriptor stays ours, so it is closed exactly once on every path.
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr)
    {
        const std::string reason = sf_strerror(nullptr);
        discard();
        throw failure(reason);
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

StemFileWriter::~StemFileWriter()
{
    discard();
}

std::runtime_error StemFileWriter::failure(const std::string& reason) const
{
    return std::runtime_error("cannot write " + target.string() + ": " + reason);
}

void StemFileWriter::discard()
{
    if (file != nullptr)
        sf_close(file);
    file = nullptr;
    if (fd >= 0)
        close(fd);
    fd = -1;
    if (!temporary.empty())
        unlink(temporary.c_str());
    temporary.clear();
}

void StemFileWriter::write(const torch::Tensor& samples)
{
    if (samples.dim() != 2 || samples.size(0) != channels)
        throw std::runtime_error("stem samples must be channels x frames");
    if (file == nullptr)
        throw failure("the file is already complete");
    // Clamped straight into the frame-major order the file takes, a block at
    // a time through one buffer: no copy of the whole piece is made.
    const auto host = samples.to(torch::kCPU, torch::kFloat32);
    const float* source = host.data_ptr<float>();
    const int64_t channelStride = host.stride(0), frameStride = host.stride(1);
    const int64_t frames = host.size(1);
    interleaved.resize(static_cast<size_t>(blockFrames * channels));
    for (int64_t from = 0; from < frames; from += blockFrames)
    {
        const int64_t count = std::min(blockFrames, frames - from);
        for (int64_t c = 0; c < channels; ++c)
        {
            const float* in = source + c * channelStride + from * frameStride;
            float* out = interleaved.data() + c;
            for (int64_t t = 0; t < count; ++t)
            {
                // As clamp does: NaN passes through.
                const float v = in[t * frameStride];
                out[t * channels] = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
            }
        }
        errno = 0;
        if (sf_writef_float(file, interleaved.data(), count) != count)
        {
            const std::string reason = preferSystemReason(sf_strerror(file), errno);
            discard();
            throw failure(reason);
        }
    }
}

void StemFileWriter::finish()
{
    if (file == nullptr)
    {
        if (temporary.empty())
            throw failure("the file was discarded");
        return;
    }
    errno = 0;
    const int closeResult = sf_close(file);
    const int closeErrno = errno;
    file = nullptr;
    std::string error = closeResult != 0 ? preferSystemReason(sf_error_number(closeResult), closeErrno) : "";
    if (close(fd) != 0 && error.empty())
        error = std::strerror(errno);
    fd = -1;
    if (!error.empty())
    {
        discard();
        throw failure(error);
    }
}

void StemFileWriter::commit()
{
    finish();
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        const std::string reason = std::strerror(errno);
        discard();
        throw failure(reason);
    }
    temporary.clear();
}
}
