/*
 * Decides whether a path names audio that can be separated, and returns a readable reason if not
 * or an empty string if so. The checks go from cheap to costly: file status, then the header as
 * libsndfile parses it, then one decoded frame. All of them use one open descriptor, so they
 * examine the same file even if its name is reassigned meanwhile.
 */
#include "InputAudioCheck.h"

#include "service/SampleRates.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// The engine reads with libsndfile too, and takes at most this many channels.
constexpr int mostChannels = 256;

// libsndfile's reason, without its closing full stop.
std::string readerText(SNDFILE* file)
{
    // Given a null file, libsndfile reports why the last open failed.
    std::string text = sf_strerror(file);
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Closes its descriptor on every return path. Copying is deleted because two owners would close
// the same number twice.
struct Descriptor
{
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};
}

std::string unusableInputAudio(const std::filesystem::path& file)
{
    // Without blocking: a FIFO would wait here for a writer.
    const Descriptor input(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (input.fd < 0)
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    struct stat status
    {
    };
    if (::fstat(input.fd, &status) != 0)
        return std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return "it is a directory";
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    if (status.st_size == 0)
        return "the file is empty";

    SF_INFO info {};
    // SF_FALSE leaves closing the descriptor to `input`; otherwise it would be closed twice.
    SNDFILE* audio = sf_open_fd(input.fd, SFM_READ, &info, SF_FALSE);
    if (audio == nullptr)
        return "not a WAV, AIFF, FLAC or MP3 file that can be read (" + readerText(nullptr) + ")";
    // Declared after `input`, so it is destroyed first and libsndfile finishes while the
    // descriptor is still open.
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(audio, sf_close);
    if (info.channels < 1 || info.channels > mostChannels)
        return std::to_string(info.channels) + " channels; at most " + std::to_string(mostChannels)
               + " can be separated";
    if (info.samplerate < pexora::minSampleRate || info.samplerate > pexora::maxSampleRate)
        return "its sample rate of " + std::to_string(info.samplerate) + " Hz is outside "
               + std::to_string(pexora::minSampleRate) + " to " + std::to_string(pexora::maxSampleRate) + " Hz";
    // The header's length is not trusted: one frame must actually read.
    std::vector<float> frame(static_cast<size_t>(info.channels));
    // A short read can mean a decoding error or simply no audio; sf_error tells the two apart.
    if (sf_readf_float(audio, frame.data(), 1) != 1)
    {
        const int error = sf_error(audio);
        return error != SF_ERR_NO_ERROR ? "its audio cannot be read (" + readerText(audio) + ")"
                                        : "it holds no audio frames";
    }
    return {};
}
