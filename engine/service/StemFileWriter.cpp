#include "service/StemFileWriter.h"

#include <sndfile.h>
#include <immintrin.h>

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
    // Little-endian 24-bit samples: the bytes this processor stores.
    packed = format == StemFormat::Wav;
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

namespace
{
// The file's 24-bit value of a sample clamped to full scale, as libsndfile
// makes it when clipping: scaled to 32 bits, rounded to nearest even (the
// processor's default mode), its top three bytes kept. Not for NaN.
inline int32_t pcm24(float v)
{
    if (v >= 1.0f)
        return 0x7FFFFF;
    if (v <= -1.0f)
        return -0x800000;
    return _mm_cvtss_si32(_mm_set_ss(v * 2147483648.0f)) >> 8;
}
}

void StemFileWriter::failUnlessWritten(bool written)
{
    if (written)
        return;
    const std::string reason = preferSystemReason(sf_strerror(file), errno);
    discard();
    throw failure(reason);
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
    const auto blockSamples = static_cast<size_t>(blockFrames * channels);
    // One byte of slack: each value is stored as four bytes, the next one's
    // first byte overwriting the fourth.
    if (packed)
        bytes.resize(3 * blockSamples + 1);
    for (int64_t from = 0; from < frames; from += blockFrames)
    {
        const int64_t count = std::min(blockFrames, frames - from);
        // 24-bit WAV: libsndfile's own conversion, done here in one pass and
        // handed over as the file's bytes; a block holding NaN takes the
        // library's path, which alone says what NaN becomes.
        bool converted = packed;
        if (converted)
        {
            // In the file's order, so each store's fourth byte is the next one's to overwrite.
            const float* in = source + from * frameStride;
            unsigned char* out = bytes.data();
            for (int64_t t = 0; t < count; ++t)
                for (int64_t c = 0; c < channels; ++c, out += 3)
                {
                    const float v = in[c * channelStride + t * frameStride];
                    converted &= v == v;
                    const int32_t value = pcm24(v);
                    std::memcpy(out, &value, sizeof value);
                }
        }
        errno = 0;
        if (converted)
        {
            const auto length = static_cast<sf_count_t>(3 * count * channels);
            failUnlessWritten(sf_write_raw(file, bytes.data(), length) == length);
            continue;
        }
        interleaved.resize(blockSamples);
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
        failUnlessWritten(sf_writef_float(file, interleaved.data(), count) == count);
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
