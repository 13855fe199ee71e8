#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>

#include "common/TestSandbox.h"
#include "service/AudioFiles.h"
#include "service/StemFileSet.h"
#include "service/StreamingResampler.h"

namespace fs = std::filesystem;

namespace
{
void writeTone(const fs::path& path, int64_t frames, int rate, pexora::StemFormat format)
{
    auto t = torch::arange(frames, torch::kFloat32) / 44100.0;
    pexora::writeStemFile(path, torch::sin(t * 2 * M_PI * 220.0).unsqueeze(0).repeat({ 2, 1 }) * 0.5, rate, format);
}

std::string readFailure(const fs::path& path, const pexora::AudioReadLimits& limits = {})
{
    try
    {
        pexora::readAudioFile(path, limits);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "read without error";
}

// Rewrites the 36-bit total-sample count of a FLAC file's stream information.
void claimFlacLength(const fs::path& path, uint64_t frames)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char info[8];
    file.seekg(18);
    file.read(reinterpret_cast<char*>(info), 8);
    info[3] = static_cast<unsigned char>((info[3] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        info[4 + i] = static_cast<unsigned char>(frames >> (8 * (3 - i)));
    file.seekp(18);
    file.write(reinterpret_cast<const char*>(info), 8);
}
}

namespace
{
// Exits 0 when the file reads as one second while the address space is
// bounded far below what its header claims.
[[noreturn]] void readWithinSixGigabytes(const fs::path& file)
{
    rlimit limit {};
    limit.rlim_cur = limit.rlim_max = rlim_t(6) << 30;
    setrlimit(RLIMIT_AS, &limit);
    const auto audio = pexora::readAudioFile(file);
    std::exit(audio.samples.size(1) == 44100 ? 0 : 1);
}
}

TEST(AudioFiles, UnreadableFilesNameTheFileAndTheReadersReason)
{
    const auto folder = testing_sandbox::makeTempFolder("unreadable");
    std::ofstream(folder / "notes.txt") << "no audio here, just some text that is long enough";
    std::ofstream(folder / "empty.wav");
    writeTone(folder / "one-hertz.wav", 100, 1, pexora::StemFormat::Wav);
    writeTone(folder / "too-fast.wav", 100, 768000, pexora::StemFormat::Wav);
    fs::create_directory(folder / "folder.wav");

    const struct
    {
        const char* name;
        const char* mentions;
    } cases[] = {
        { "notes.txt", "cannot read notes.txt: Format not recognised" },
        { "empty.wav", "cannot read empty.wav: " },
        { "one-hertz.wav", "cannot read one-hertz.wav: its sample rate of 1 Hz is outside 8000 to 384000 Hz" },
        { "too-fast.wav", "sample rate of 768000 Hz" },
        { "folder.wav", "cannot read folder.wav: it is a folder" },
        { "absent.wav", "cannot read absent.wav: No such file or directory" },
    };
    for (const auto& c : cases)
    {
        const auto message = readFailure(folder / c.name);
        EXPECT_NE(message.find(c.mentions), std::string::npos) << c.name << ": " << message;
        EXPECT_EQ(message.find(folder.string()), std::string::npos) << "the internal folder stays out: " << message;
    }
}

TEST(AudioFiles, APipeIsRefusedWithoutWaitingForAWriter)
{
    const auto fifo = testing_sandbox::makeTempFolder("pipe") / "take.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [&] { return readFailure(fifo); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        close(open(fifo.c_str(), O_WRONLY)); // releases the blocked reader
        FAIL() << "reading a pipe blocked";
    }
    EXPECT_NE(read.get().find("cannot read take.wav: not a regular file"), std::string::npos);
}

TEST(AudioFiles, LongerThanTheLimitIsRefusedAndAStopEndsTheRead)
{
    const auto file = testing_sandbox::makeTempFolder("long") / "long.flac";
    writeTone(file, 3 * 44100, 44100, pexora::StemFormat::Flac);
    pexora::AudioReadLimits limits;
    limits.maxSeconds = 2.5;
    EXPECT_THROW(pexora::readAudioFile(file, limits), pexora::AudioTooLong);
    EXPECT_NE(readFailure(file, limits).find("long.flac is longer than 2 seconds"), std::string::npos);
    limits.maxSeconds = 3.0;
    EXPECT_EQ(pexora::readAudioFile(file, limits).samples.size(1), 3 * 44100);

    int polls = 0;
    limits.stopRequested = [&polls] { return ++polls > 1; };
    EXPECT_LT(pexora::readAudioFile(file, limits).samples.size(1), 3 * 44100);
}

namespace
{
// The whole file through libsndfile in one call, channels x frames.
torch::Tensor readInOnePass(const fs::path& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return {};
    auto frameMajor = torch::empty({ std::max<int64_t>(info.frames, 1), info.channels }, torch::kFloat32);
    const auto got = sf_readf_float(file, frameMajor.data_ptr<float>(), info.frames);
    sf_close(file);
    return frameMajor.narrow(0, 0, got).t().contiguous();
}

// Uniform noise near full scale, 44.1 kHz, in libsndfile's `format`.
void writeNoise(const fs::path& path, int format, int64_t channels, int64_t frames)
{
    const auto signal = (torch::rand({ frames, channels }) - 0.5) * 1.8;
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = static_cast<int>(channels);
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, signal.data_ptr<float>(), frames);
    sf_close(file);
}
}

// Long files of plain encodings, in parts read at once: the samples of one
// pass through libsndfile, also for a file cut short of what its header
// claims and for one that holds more than its header says.
TEST(AudioFiles, APlainFileReadInPartsHoldsTheSamplesOfOnePass)
{
    const auto folder = testing_sandbox::makeTempFolder("parts");
    torch::manual_seed(3);
    const int64_t frames = 3 * (int64_t(1) << 18) + 12345;
    struct Case
    {
        int format;
        int64_t channels;
    };
    for (const auto& c : { Case { SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2 }, Case { SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1 },
                           Case { SF_FORMAT_WAV | SF_FORMAT_FLOAT, 3 }, Case { SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2 } })
    {
        const auto path = folder / "take.audio";
        ASSERT_NO_FATAL_FAILURE(writeNoise(path, c.format, c.channels, frames));
        const auto expected = readInOnePass(path);
        for (const int threads : { 1, 3, 4 })
        {
            SCOPED_TRACE(std::to_string(c.channels) + " channels, format " + std::to_string(c.format) + ", "
                         + std::to_string(threads) + " threads");
            pexora::AudioReadLimits limits;
            limits.threads = threads;
            const auto audio = pexora::readAudioFile(path, limits);
            EXPECT_EQ(audio.sampleRate, 44100);
            ASSERT_EQ(audio.samples.sizes(), expected.sizes());
            EXPECT_TRUE(torch::equal(audio.samples, expected));
        }
    }

    // The data chunk claims all frames; the last 100000 are gone.
    const auto full = folder / "full.wav";
    const auto cut = folder / "cut.wav";
    ASSERT_NO_FATAL_FAILURE(writeNoise(full, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, frames));
    fs::copy_file(full, cut);
    fs::resize_file(cut, fs::file_size(full) - 100000 * 4);
    pexora::AudioReadLimits limits;
    limits.threads = 4;
    const auto cutExpected = readInOnePass(cut);
    const auto cutAudio = pexora::readAudioFile(cut, limits);
    ASSERT_EQ(cutAudio.samples.sizes(), cutExpected.sizes());
    EXPECT_TRUE(torch::equal(cutAudio.samples, cutExpected));
    EXPECT_TRUE(torch::equal(cutAudio.samples, readInOnePass(full).narrow(1, 0, cutExpected.size(1))));

    // The header's data size names half the frames the file holds.
    const auto undercounted = folder / "under.wav";
    fs::copy_file(full, undercounted);
    {
        std::fstream file(undercounted, std::ios::in | std::ios::out | std::ios::binary);
        const uint32_t half = static_cast<uint32_t>(frames / 2 * 4);
        file.seekp(40);
        file.write(reinterpret_cast<const char*>(&half), 4);
    }
    const auto underExpected = readInOnePass(undercounted);
    const auto underAudio = pexora::readAudioFile(undercounted, limits);
    ASSERT_EQ(underAudio.samples.sizes(), underExpected.sizes());
    EXPECT_TRUE(torch::equal(underAudio.samples, underExpected));
}

TEST(AudioFiles, AHeaderClaimingHoursReservesNothingForThem)
{
    // AddressSanitizer's shadow memory alone needs far more address space than the bound.
    if (testing_sandbox::underAddressSanitizer())
        GTEST_SKIP() << "the address-space bound cannot hold under AddressSanitizer";
    const auto file = testing_sandbox::makeTempFolder("liar") / "liar.flac";
    writeTone(file, 44100, 44100, pexora::StemFormat::Flac);
    claimFlacLength(file, uint64_t(10) * 3600 * 44100); // 12.7 GB of samples
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readWithinSixGigabytes(file), ::testing::ExitedWithCode(0), "");
}

namespace
{
// The whole signal through libsoxr at once, as the resampler's reference.
torch::Tensor oneShot(const torch::Tensor& samples, int from, int to)
{
    const auto frames = samples.size(1);
    const auto outFrames = static_cast<int64_t>(std::llround(static_cast<double>(frames) * to / from));
    auto out = torch::zeros({ 2, outFrames });
    const float* in[] = { samples[0].data_ptr<float>(), samples[1].data_ptr<float>() };
    float* outs[] = { out[0].data_ptr<float>(), out[1].data_ptr<float>() };
    const auto io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    if (frames > 0 && outFrames > 0)
    {
        EXPECT_EQ(soxr_oneshot(from, to, 2, in, static_cast<size_t>(frames), nullptr, outs,
                               static_cast<size_t>(outFrames), &done, &io, &quality, nullptr),
                  nullptr);
    }
    return out;
}
}

// Up and down, pieces of one frame to more than the whole: the same samples
// as the whole signal resampled at once, and the whole output's length.
TEST(AudioFiles, ResamplingInPiecesGivesTheWholeSignalsSamples)
{
    torch::manual_seed(3);
    for (const int to : { 48000, 22050 })
        for (const int64_t frames : { int64_t(0), int64_t(1), int64_t(9001) })
        {
            const auto signal = (torch::rand({ 2, frames }) - 0.5).contiguous();
            const auto expected = oneShot(signal, 44100, to);
            EXPECT_TRUE(torch::equal(pexora::resampleChannels(signal, 44100, to), expected));
            for (const int64_t piece : { int64_t(1), int64_t(777), int64_t(20000) })
            {
                SCOPED_TRACE(std::to_string(to) + " Hz, " + std::to_string(frames) + " frames in pieces of "
                             + std::to_string(piece));
                pexora::StreamingResampler resampler(2, frames, 44100, to);
                std::vector<torch::Tensor> out;
                for (int64_t from = 0; from < frames; from += piece)
                    out.push_back(resampler.process(signal.narrow(1, from, std::min(piece, frames - from))));
                out.push_back(resampler.finish());
                const auto streamed = torch::cat(out, 1);
                ASSERT_EQ(streamed.sizes(), expected.sizes());
                EXPECT_TRUE(torch::equal(streamed, expected));
            }
        }
}

namespace
{
std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What libsndfile itself writes for frame-major samples clamped to full scale.
void writeReference(const fs::path& path, const torch::Tensor& channelMajor, pexora::StemFormat format)
{
    const auto frameMajor = channelMajor.clamp(-1.0, 1.0).t().contiguous();
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = static_cast<int>(channelMajor.size(0));
    info.format = (format == pexora::StemFormat::Flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(file, frameMajor.data_ptr<float>(), frameMajor.size(0));
    sf_close(file);
}
}

// Pieces of one frame to many buffers' worth, read from a strided view as
// the separation hands them over: the file has the bytes libsndfile writes
// for the whole signal clamped at once, samples beyond full scale included.
TEST(StemFileWriter, PiecesOfAnyLengthAndLayoutWriteTheClampedSignalsBytes)
{
    const auto folder = testing_sandbox::makeTempFolder("writer");
    torch::manual_seed(5);
    for (const auto format : { pexora::StemFormat::Wav, pexora::StemFormat::Flac })
        for (const int64_t channels : { 1, 2 })
            for (const int64_t frames : { 0, 1, 4097, 10000 })
                for (const int64_t piece : { 1, 3000, 20000 })
                {
                    if (piece == 1 && frames > 4097)
                        continue;
                    SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames)
                                 + " frames in pieces of " + std::to_string(piece)
                                 + (format == pexora::StemFormat::Flac ? ", FLAC" : ", WAV"));
                    // Channel-major view of frame-major memory, up to twice full scale.
                    const auto signal = ((torch::rand({ frames, channels }) - 0.5) * 4.0).t();
                    const auto target = folder / "stem.wav";
                    const auto reference = folder / "reference.wav";
                    {
                        pexora::StemFileWriter writer(target, channels, 44100, format);
                        for (int64_t from = 0; from < frames; from += piece)
                            writer.write(signal.narrow(1, from, std::min(piece, frames - from)));
                        writer.commit();
                    }
                    writeReference(reference, signal, format);
                    EXPECT_EQ(fileBytes(target), fileBytes(reference));
                }
}

// Values where a 24-bit conversion can go wrong: zeros, denormals, the
// rounding edges between neighbouring codes (a quarter, half and three
// quarters of a step, and the floats next to them), full scale and just
// inside and beyond it, infinities, and a block of NaN among finite samples:
// the file has libsndfile's own bytes for them.
TEST(StemFileWriter, TheTrickiestSampleValuesWriteTheBytesLibsndfileWrites)
{
    const auto folder = testing_sandbox::makeTempFolder("writer-values");
    std::vector<float> values { 0.0f,
                                -0.0f,
                                1e-45f,
                                -1e-45f,
                                1e-38f,
                                -1e-38f,
                                1.0f,
                                -1.0f,
                                2.0f,
                                -2.0f,
                                std::nextafter(1.0f, 0.0f),
                                std::nextafter(-1.0f, 0.0f),
                                std::nextafter(1.0f, 2.0f),
                                std::nextafter(-1.0f, -2.0f),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };
    for (const double step : { 1.0 / 8388608.0, 1.0 / 2147483648.0 })
        for (int code = -70000; code <= 70000; code += 7)
            for (const double part : { 0.0, 0.25, 0.5, 0.75 })
            {
                const auto v = static_cast<float>((code + part) * step);
                values.insert(values.end(), { v, std::nextafter(v, 2.0f), std::nextafter(v, -2.0f) });
            }
    for (const int code : { 8388600, 8388606, 8388607, -8388608, -8388607 })
        for (const double part : { 0.0, 0.25, 0.5, 0.75 })
            values.push_back(static_cast<float>((code + part) / 8388608.0));
    const auto finite = torch::tensor(values);
    auto withNaN = finite.narrow(0, 0, 5000).clone();
    withNaN[1234] = std::numeric_limits<float>::quiet_NaN();
    for (const int64_t channels : { 1, 2 })
    {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const auto signal = torch::cat({ finite, withNaN, finite.flip(0) });
        const int64_t frames = signal.size(0) / channels;
        const auto channelMajor = signal.narrow(0, 0, frames * channels).reshape({ frames, channels }).t();
        const auto target = folder / "stem.wav";
        const auto reference = folder / "reference.wav";
        {
            pexora::StemFileWriter writer(target, channels, 44100, pexora::StemFormat::Wav);
            writer.write(channelMajor);
            writer.commit();
        }
        writeReference(reference, channelMajor, pexora::StemFormat::Wav);
        EXPECT_EQ(fileBytes(target), fileBytes(reference));
    }
}

// A disk that fills while a stem is written, on both of the writer's paths
// (the packed samples and, for a block holding NaN, the library's): the write
// says why it failed, and neither the stem nor its temporary file is left.
TEST(StemFileWriter, AWriteThatFallsShortThrowsAndLeavesNoFile)
{
    for (const bool withNaN : { false, true })
    {
        SCOPED_TRACE(withNaN ? "a block holding NaN" : "finite samples");
        const auto folder = testing_sandbox::makeTempFolder("writer-full");
        auto signal = torch::rand({ 2, 44100 }) - 0.5;
        if (withNaN)
            signal.index_put_({ 0, torch::indexing::Slice() }, std::numeric_limits<float>::quiet_NaN());
        const auto target = folder / "stem.wav";
        pexora::StemFileWriter writer(target, 2, 44100, pexora::StemFormat::Wav);
        rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = 64 * 1024; // a quarter of the samples' bytes
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string message;
        try
        {
            writer.write(signal);
        }
        catch (const std::runtime_error& e)
        {
            message = e.what();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
        EXPECT_TRUE(fs::is_empty(folder)) << "a file is left";
    }
}

// A stem piece with NaN and infinite samples, strided as the separation hands
// it over: NaN becomes silence and an infinity full scale of its sign; the
// finite samples are kept.
TEST(StemFileSet, NonFiniteSamplesOfAPieceAreRepairedInTheFile)
{
    const auto folder = testing_sandbox::makeTempFolder("stem-set");
    const int64_t frames = 5000;
    auto samples = torch::full({ 1, frames, 2 }, 0.25f);
    samples[0][100][0] = std::numeric_limits<float>::quiet_NaN();
    samples[0][2000][1] = std::numeric_limits<float>::infinity();
    samples[0][3000][0] = -std::numeric_limits<float>::infinity();
    pexora::StemFileSet files(folder, pexora::StemFormat::Wav, 44100, 44100, folder / "in.wav");
    files.begin({ "kick" }, 2, frames);
    files.write(0, samples.transpose(1, 2));
    files.commit();
    auto expected = torch::full({ 2, frames }, 0.25f);
    expected[0][100] = 0.0f;
    expected[1][2000] = 1.0f;
    expected[0][3000] = -1.0f;
    const auto written = pexora::readAudioFile(folder / "kick.wav").samples;
    EXPECT_TRUE(torch::allclose(written, expected, 0.0, 1e-6));
}
