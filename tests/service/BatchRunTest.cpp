/*
 * Puts small generated audio files through pexora::run_folder with a lambda in place of the
 * network, then compares the stem files on disk and the shared job state with what the input and
 * the lambda imply. The fixture gives each test its own input folder and options, which a test may
 * change before it calls run. Progress, completion and error live in globals guarded by
 * engine_lock, so they are reset before each test and again before each further run within one.
 * The ErrorReason tests use no fixture: they check only how exceptions and failure messages turn
 * into the text a user reads.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>
#include <future>
#include <sys/stat.h>

#include "common/EngineJobState.h"
#include "TestNetworks.h"
#include "common/TestSandbox.h"
#include "service/AudioFiles.h"
#include "service/BatchRun.h"
#include "service/ChunkedSeparation.h"
#include "service/ErrorReason.h"
#include "service/JobState.h"

using namespace engine_test;
namespace fs = std::filesystem;

namespace
{
// Header values only, so a test can check rate, length and encoding without decoding samples.
struct FileInfo
{
    int rate = 0, channels = 0, format = 0;
    int64_t frames = 0;
};

// sf_open fills the zeroed SF_INFO from the file's header. A file that will not open records a
// test failure but does not throw, so the caller's own comparisons still run.
FileInfo inspect(const fs::path& path)
{
    SF_INFO info {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr)
        sf_close(f);
    return { info.samplerate, info.channels, info.format, info.frames };
}

// Writes the same 220 Hz sine to every channel. Length is given in frames, so the duration depends
// on the rate: 14400 frames at 48000 Hz last 0.3 s.
void writeInput(const fs::path& path, int64_t channels, int64_t frames, int rate, pexora::StemFormat format,
                double amplitude = 0.5)
{
    auto t = torch::arange(frames, torch::kFloat32) / rate;
    auto tone = torch::sin(t * 2 * M_PI * 220.0) * amplitude;
    pexora::writeStemFile(path, tone.unsqueeze(0).repeat({ channels, 1 }), rate, format);
}

// A copy of the shared job fields, so that assertions can run after the lock is released.
struct JobState
{
    double progress;
    bool completed;
    std::string error;
};

// Reads all three fields under one lock, so they belong to the same moment. The caller must not
// hold engine_lock, because a std::mutex cannot be locked twice by one thread.
JobState state()
{
    std::lock_guard<std::mutex> lock(pexora::engine_lock);
    return { pexora::job_state.job_progress, pexora::job_state.job_completed, pexora::job_state.job_error };
}

class BatchRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetEngineJobState();
        input = testing_sandbox::makeTempFolder("input");
        // Only the parent folder is made here; "nested" does not exist yet, so a run has to create
        // it before it can write a stem.
        output = testing_sandbox::makeTempFolder("stems") / "nested";
        options.input_folder = input.string();
        options.store_dir = output.string();
        options.output_rate = 44100;
        options.model_type = "bs_roformer";
    }
    // Chunks of 4410 samples, two overlaps and two chunks per batch. At 44100 Hz a chunk is 0.1 s
    // and the step 2205 samples, so even the short inputs below need more than one network call.
    pexora::SeparationConfig config(const std::string& stems = "[kick, snare]")
    {
        return configFrom(chunkingYaml(4410, 2, 2, stems));
    }
    // When this returns, the outcome is in the job state. Failures of the network or of the files
    // end up there too instead of being thrown, so tests look at state() afterwards.
    void run(LambdaNetwork& network, const std::string& stems = "[kick, snare]")
    {
        pexora::run_folder(network, options, config(stems), torch::kCPU, true);
    }
    // Sorted because a directory iterator promises no order. Temporary files are listed as well,
    // which is how leftovers get noticed. The iterator throws if the output folder does not exist.
    std::vector<std::string> outputEntries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(output))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path input, output;
    pexora::JobOptions options;
};

TEST_F(BatchRun, EveryReadableFileWritesOneFilePerStemAndUnreadableOnesAreSkipped)
{
    writeInput(input / "a_first.wav", 2, 22050, 44100, pexora::StemFormat::Wav);
    writeInput(input / "b_second.flac", 1, 14400, 48000, pexora::StemFormat::Flac); // 0.3 s mono
    // The text file counts as an input that fails, while the dot file is not counted at all:
    // file_count below is 3, not 4.
    std::ofstream(input / "c_notes.txt") << "not audio";
    std::ofstream(input / ".hidden") << "ignored";
    LambdaNetwork network(scaledStems(2));
    run(network);

    const auto s = state();
    EXPECT_TRUE(s.completed);
    EXPECT_TRUE(s.error.empty());
    // Two of the three counted files were separated. The unreadable one adds no progress, yet it
    // does not keep the job from completing.
    EXPECT_DOUBLE_EQ(s.progress, 2.0 / 3.0);
    EXPECT_EQ(pexora::file_count, 3);
    EXPECT_EQ(pexora::done_count, 2);

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(output))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "kick.wav", "snare.wav" })) << "one file per stem, no leftovers";

    // The last input wins: 0.3 s resampled to 44.1 kHz, mono made stereo.
    for (const char* name : { "kick.wav", "snare.wav" })
    {
        const auto info = inspect(output / name);
        EXPECT_EQ(info.rate, 44100);
        EXPECT_EQ(info.channels, 2);
        // 14400 frames at 48000 Hz become 14400 * 44100 / 48000 = 13230. The first input would
        // have given 22050, so this also shows which file was written last.
        EXPECT_EQ(info.frames, 13230);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }
    const auto kick = pexora::readAudioFile(output / "kick.wav").samples;
    const auto snare = pexora::readAudioFile(output / "snare.wav").samples;
    // scaledStems makes the second stem twice the first. Scaling each file to its own peak would
    // lose that ratio. The input peak of 0.5 doubles to about full scale, so clipping does not
    // hide it.
    EXPECT_TRUE(torch::allclose(snare, kick * 2.0, 1e-4, 1e-4)) << "stems keep the network's levels";
    EXPECT_TRUE(torch::allclose(kick[0], kick[1]));
}

TEST_F(BatchRun, FlacAtAnotherOutputRate)
{
    // The extension differs from the encoding asked for, so the run must not depend on the two
    // agreeing.
    writeInput(input / "in.aiff", 2, 44100, 44100, pexora::StemFormat::Wav);
    options.flac = true;
    options.output_rate = 22050;
    LambdaNetwork network(scaledStems(2));
    run(network);
    EXPECT_TRUE(state().completed);
    for (const char* name : { "kick.flac", "snare.flac" })
    {
        const auto info = inspect(output / name);
        // The mask keeps only the container type, which leaves the sample encoding open here.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
        EXPECT_EQ(info.rate, 22050);
        // One second of input stays one second: 44100 frames at 44100 Hz become 22050 at 22050 Hz.
        EXPECT_EQ(info.frames, 22050);
    }
    EXPECT_FALSE(fs::exists(output / "kick.wav"));
}

TEST_F(BatchRun, NonFiniteSamplesAreRepairedAndLoudOnesClipInsteadOfWrapping)
{
    writeInput(input / "in.wav", 2, 8820, 44100, pexora::StemFormat::Wav, 0.9);
    LambdaNetwork network([](const torch::Tensor& batch) {
        // A peak of 0.9 times 3 is 2.7, far beyond what the integer file format can hold.
        auto loud = batch * 3.0;
        auto broken = batch.clone();
        // Positions 7 and 9 of each chunk go bad in every channel, so the broken values enter the
        // overlap sums at many places of the track.
        broken.select(-1, 7).fill_(std::numeric_limits<float>::quiet_NaN());
        broken.select(-1, 9).fill_(std::numeric_limits<float>::infinity());
        // Stacking on axis 1 adds the stem axis after the batch axis; index 0 becomes kick and
        // index 1 snare.
        return torch::stack({ loud, broken }, 1);
    });
    run(network);
    ASSERT_TRUE(state().completed) << state().error;
    const auto in = pexora::readAudioFile(input / "in.wav").samples;
    const auto loud = pexora::readAudioFile(output / "kick.wav").samples;
    EXPECT_LE(loud.abs().max().item<float>(), 1.0f);
    // A value that wrapped around could come back with the opposite sign, while a clipped one
    // cannot. Input samples of exactly zero must also stay zero for the signs to match.
    EXPECT_TRUE(torch::equal(loud.sign(), in.sign())) << "clipped samples keep their sign";
    const auto broken = pexora::readAudioFile(output / "snare.wav").samples;
    EXPECT_TRUE(torch::isfinite(broken).all().item<bool>());
}

TEST_F(BatchRun, NonFiniteInputSamplesBecomeSilenceInsteadOfSilencingTheirChunk)
{
    // A float file with one NaN and one infinite sample in its first chunk.
    const int64_t frames = 8820;
    auto samples = (torch::sin(torch::arange(frames, torch::kFloat32) * 0.05) * 0.5).unsqueeze(0).repeat({ 2, 1 });
    samples[0][100] = std::numeric_limits<float>::quiet_NaN();
    samples[1][200] = -std::numeric_limits<float>::infinity();
    // libsndfile takes interleaved frames. The transpose alone only swaps strides, so without
    // contiguous() the raw pointer would still walk through one channel after the other.
    const auto interleaved = samples.t().contiguous();
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    // Float samples, because integer PCM can hold neither NaN nor infinity.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open((input / "in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_writef_float(file, interleaved.data_ptr<float>(), frames);
    sf_close(file);

    // Like a transform, every output sample of a chunk depends on all of its input.
    LambdaNetwork network([](const torch::Tensor& batch) {
        // The sum over a chunk times zero plus one is exactly 1 for finite input. A single NaN or
        // infinity makes it NaN, since infinity times zero is NaN, and that would spread over the
        // whole chunk.
        const auto spread = batch.sum({ -2, -1 }, true) * 0.0 + 1.0;
        return torch::stack({ batch * spread, batch * spread * 0.5 }, 1);
    });
    run(network);
    ASSERT_TRUE(state().completed) << state().error;
    const auto kick = pexora::readAudioFile(output / "kick.wav").samples;
    auto expected = samples.clone();
    expected[0][100] = 0.0f;
    expected[1][200] = 0.0f;
    EXPECT_TRUE(torch::allclose(kick, expected, 0.0, 1e-5)) << "only the broken samples are silent";
}

TEST_F(BatchRun, NoReadableAudioIsAFailureNotSuccess)
{
    LambdaNetwork network(scaledStems(2));
    run(network);
    auto s = state();
    EXPECT_FALSE(s.completed);
    EXPECT_NE(s.error.find("no readable audio"), std::string::npos);

    // Without the reset the first run's message would still be there and could satisfy the check
    // for the second run.
    resetEngineJobState();
    std::ofstream(input / "notes.txt") << "text";
    run(network);
    s = state();
    EXPECT_FALSE(s.completed);
    EXPECT_FALSE(s.error.empty());
}

TEST_F(BatchRun, AFailedJobReportsTheRealCauseOfItsLastFailure)
{
    // Each case fills the input folder and names a part of the message it must lead to. Only a
    // part is compared, because libsndfile or the job may add more text after it.
    const struct
    {
        const char* name;
        std::function<void(const fs::path& input)> prepare;
        const char* mentions;
    } cases[] = {
        { "text file", [](const fs::path& in) { std::ofstream(in / "notes.txt") << "just words, no audio at all"; },
          "cannot read notes.txt: Format not recognised" },
        { "empty file", [](const fs::path& in) { std::ofstream(in / "take.wav"); }, "cannot read take.wav: " },
        { "pipe", [](const fs::path& in) { ASSERT_EQ(mkfifo((in / "take.wav").c_str(), 0600), 0); },
          "cannot read take.wav: not a regular file" },
        { "the last of two",
          [](const fs::path& in) {
              std::ofstream(in / "a.txt") << "first";
              // A well-formed file with a rate of 1 Hz, so it is the rate that gets refused. It
              // sorts after a.txt, and the message must be about this later file.
              writeInput(in / "b.wav", 2, 100, 1, pexora::StemFormat::Wav);
          },
          "cannot read b.wav: its sample rate of 1 Hz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        resetEngineJobState();
        // An emptied folder keeps one case's file from becoming the last failure of the next.
        fs::remove_all(input);
        fs::create_directories(input);
        c.prepare(input);
        LambdaNetwork network(scaledStems(2));
        // Opening a pipe that has no writer blocks. On its own thread, a run that gets stuck is
        // noticed after 20 seconds.
        auto job = std::async(std::launch::async, [&] { run(network); });
        ASSERT_EQ(job.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the run blocked";
        const auto s = state();
        EXPECT_FALSE(s.completed);
        EXPECT_NE(s.error.find(c.mentions), std::string::npos) << s.error;
        EXPECT_EQ(s.error.find(input.string()), std::string::npos) << "no internal folder: " << s.error;
    }
}

TEST_F(BatchRun, AStemsFolderThatVanishesIsNamedWithTheSystemsReason)
{
    writeInput(input / "in.wav", 2, 8820, 44100, pexora::StemFormat::Wav);
    LambdaNetwork network([this](const torch::Tensor& batch) {
        // Runs inside each network call, so the folder goes away while the job is under way. On
        // later calls remove_all finds nothing and does not throw.
        fs::remove_all(output);
        return scaledStems(2)(batch);
    });
    run(network);
    const auto s = state();
    EXPECT_FALSE(s.completed);
    // The message gives the final stem path, not the name of a temporary file, followed by the
    // system's text for a missing path.
    EXPECT_EQ(s.error, "cannot write " + (output / "kick.wav").string() + ": No such file or directory");
}

TEST(ErrorReason, AllocationFailuresAndTensorErrorsInPlainWords)
{
    EXPECT_EQ(pexora::errorReason(std::bad_alloc()), "out of memory");
    try
    {
        // Six elements cannot be viewed as seven, so libtorch throws an error whose what() carries
        // a backtrace after the message. Only the first part may remain.
        torch::zeros({ 2, 3 }).view({ 7 });
        FAIL() << "no tensor error";
    }
    catch (const std::exception& e)
    {
        const auto reason = pexora::errorReason(e);
        EXPECT_NE(reason.find("shape '[7]' is invalid"), std::string::npos) << reason;
        EXPECT_EQ(reason.find("Exception raised from"), std::string::npos) << reason;
    }
    EXPECT_EQ(pexora::errorReason(std::runtime_error("disk gone")), "disk gone");
}

// A library error wrapped into the job's own message keeps its backtrace in
// the text; the progress reply carries the message without it, and short.
TEST(ErrorReason, JobFailuresReachTheReplyWithoutBacktraceAndShort)
{
    std::string wrapped;
    try
    {
        // The message itself starts with "from", so cutting at that word alone, rather than at the
        // library's "Exception raised from", would lose the text.
        TORCH_CHECK(false, "from is out of bounds for float");
    }
    catch (const c10::Error& e)
    {
        // From here on it is a plain string. The exception type is gone, so the backtrace can only
        // be recognised by its text.
        wrapped = std::string("cannot build the model: ") + e.what();
    }
    // Without a backtrace in the input the first case below would prove nothing.
    ASSERT_NE(wrapped.find("frame #0"), std::string::npos) << "the library's text carries its backtrace";
    const std::string long_(5000, 'x');
    // A newline and the spaces after it shrink to one space, and a trailing newline goes. A
    // message that is too long keeps maxReasonLength - 3 characters plus three dots, so exactly
    // maxReasonLength. An empty one is replaced by a fixed sentence.
    const struct
    {
        std::string message;
        std::string reply;
    } cases[] = {
        { wrapped, "cannot build the model: from is out of bounds for float" },
        { "first line\n  second line\n", "first line second line" },
        { long_, long_.substr(0, pexora::maxReasonLength - 3) + "..." },
        { "", "the separation job failed" },
    };
    for (const auto& c : cases)
    {
        resetEngineJobState();
        pexora::reportJobFailure(c.message);
        EXPECT_EQ(pexora::get_progress().error, c.reply) << c.message.substr(0, 80);
    }
    // Keeps the last case's failure from showing up in tests that run later in the same process.
    resetEngineJobState();
}

TEST_F(BatchRun, NetworkFailureIsReportedAndWritesNothing)
{
    writeInput(input / "in.wav", 2, 8820, 44100, pexora::StemFormat::Wav);
    LambdaNetwork network([](const torch::Tensor&) -> torch::Tensor { throw std::runtime_error("kaputt"); });
    run(network);
    const auto s = state();
    EXPECT_FALSE(s.completed);
    EXPECT_NE(s.error.find("kaputt"), std::string::npos);
    // exists() also returns false when the output folder itself was not made, so the check holds
    // either way.
    EXPECT_FALSE(fs::exists(output / "kick.wav"));
}

TEST_F(BatchRun, InterruptBeforeTheFirstFileWritesNothing)
{
    writeInput(input / "in.wav", 2, 8820, 44100, pexora::StemFormat::Wav);
    {
        // The inner block ends the lock before the run starts; state() takes the same mutex
        // afterwards.
        std::lock_guard<std::mutex> lock(pexora::engine_lock);
        pexora::job_state.interrupt_requested = true;
    }
    LambdaNetwork network(scaledStems(2));
    run(network);
    const auto s = state();
    EXPECT_FALSE(s.completed);
    // An interrupted job is neither completed nor failed, and the empty error is what tells it
    // from a failure.
    EXPECT_TRUE(s.error.empty());
    EXPECT_EQ(network.calls, 0);
    EXPECT_FALSE(fs::exists(output / "kick.wav"));
}
}

namespace
{
// The files hold what the separation returns for the whole mixture, read
// back through libsndfile: at the separation rate and resampled, as WAV and
// as FLAC. The mixture spans many batches, so the files grow piece by piece,
// each stem's on its own compute thread.
TEST_F(BatchRun, StemFilesHoldTheWholeSeparationResult)
{
    const int threads = at::get_num_threads();
    // Sets the thread count, whatever the machine offers, so the stems can be worked on in
    // parallel. The old value is put back at the end.
    at::set_num_threads(3);
    writeInput(input / "in.wav", 2, 22050 + 123, 44100, pexora::StemFormat::Wav);
    // Reads the file back instead of using the generated tone, so the reference starts from the
    // same rounded samples as the run.
    const auto mixture = pexora::readAudioFile(input / "in.wav").samples;
    LambdaNetwork reference(positionDependentStems(2));
    const auto whole = pexora::demix_track(config(), reference, mixture, torch::kCPU, 0, 1);
    ASSERT_FALSE(whole.stopped) << whole.error;
    // With too few calls the result could arrive in one piece, and the test would not cover files
    // that grow.
    ASSERT_GT(reference.calls, 3);

    for (const auto& [rate, flac] : { std::pair { 44100, false }, { 44100, true }, { 48000, false }, { 22050, true } })
    {
        SCOPED_TRACE(std::to_string(rate) + (flac ? " Hz FLAC" : " Hz WAV"));
        resetEngineJobState();
        fs::remove_all(output);
        options.output_rate = rate;
        options.flac = flac;
        LambdaNetwork network(positionDependentStems(2));
        run(network);
        ASSERT_TRUE(state().completed) << state().error;
        const std::string extension = flac ? ".flac" : ".wav";
        EXPECT_EQ(outputEntries(), (std::vector<std::string> { "kick" + extension, "snare" + extension }));
        for (size_t k = 0; k < 2; ++k)
        {
            const auto& [name, samples] = whole.stems[k];
            // The reference is resampled in one go, while the run writes piece by piece; a seam
            // between pieces would show up as a difference.
            const auto expected = rate == 44100 ? samples : pexora::resampleChannels(samples, 44100, rate);
            const auto written = pexora::readAudioFile(output / (name + extension));
            EXPECT_EQ(written.sampleRate, rate);
            ASSERT_EQ(written.samples.sizes(), expected.sizes()) << name;
            // 24-bit samples: within a step of the encoding.
            const auto error = (written.samples - expected).abs().max().item<float>();
            // A 24-bit step is 2^-23, about 1.2e-7, so the limit is roughly two and a half steps.
            EXPECT_LT(error, 3e-7f) << name;
        }
    }
    at::set_num_threads(threads);
}

// A file whose separation stops or fails after its first pieces were
// written leaves the stems folder as it was: the earlier complete stem stays,
// and nothing of the stopped file remains, not even a temporary file.
TEST_F(BatchRun, AStopOrFailureMidFileLeavesNoStemFile)
{
    writeInput(input / "in.wav", 2, 44100, 44100, pexora::StemFormat::Wav);
    for (const bool interrupt : { true, false })
    {
        SCOPED_TRACE(interrupt ? "interrupt" : "failure");
        resetEngineJobState();
        fs::remove_all(output);
        fs::create_directories(output);
        // An earlier result of 1000 frames, easy to tell from the 44100 a finished run would write
        // over it.
        writeInput(output / "kick.wav", 2, 1000, 44100, pexora::StemFormat::Wav);
        std::vector<std::string> seenMidFile;
        LambdaNetwork network([&](const torch::Tensor& batch) {
            // Captured by reference: network is complete by the time run calls the lambda. By the
            // fourth call the stem files already exist on disk.
            if (network.calls == 4)
            {
                seenMidFile = outputEntries();
                if (!interrupt)
                    throw std::runtime_error("kaputt");
                std::lock_guard<std::mutex> lock(pexora::engine_lock);
                pexora::job_state.interrupt_requested = true;
            }
            return positionDependentStems(2)(batch);
        });
        run(network);
        EXPECT_FALSE(state().completed);
        // The old kick.wav plus one file in progress for each of the two stems.
        EXPECT_EQ(seenMidFile.size(), 3u) << "the stems were being written when the file stopped";
        EXPECT_EQ(outputEntries(), (std::vector<std::string> { "kick.wav" }));
        EXPECT_EQ(inspect(output / "kick.wav").frames, 1000);
    }
}
}

namespace
{
// The job reads its first file while it builds the model: the samples read
// ahead are that file's, taken once and only for it, and the run separates
// from them as from its own read; a file that cannot be read fails as its
// own read would, and the run goes on to the next.
TEST_F(BatchRun, TheFirstFileReadAheadIsTakenOnceForThatFileAndSeparatedAsItsOwnRead)
{
    writeInput(input / "a.wav", 2, 22050, 44100, pexora::StemFormat::Wav);
    writeInput(input / "b.wav", 1, 11025, 48000, pexora::StemFormat::Wav, 0.25);
    {
        pexora::FirstFileReadAhead ahead(options, config());
        // Asking for another file returns nothing and does not use up the samples held for a.wav.
        EXPECT_FALSE(ahead.take(input / "b.wav"));
        const auto first = ahead.take(input / "a.wav");
        ASSERT_TRUE(first);
        const auto own = pexora::readAudioFile(input / "a.wav");
        EXPECT_EQ(first->sampleRate, own.sampleRate);
        EXPECT_TRUE(torch::equal(first->samples, own.samples));
        EXPECT_FALSE(ahead.take(input / "a.wav")) << "taken once";
    }

    // Both inputs would write kick.wav, and b.wav would do so last. With b.wav gone, the file
    // holds the stem of a.wav.
    fs::remove(input / "b.wav");
    LambdaNetwork plain(positionDependentStems(2));
    run(plain);
    ASSERT_TRUE(state().completed) << state().error;
    const auto expected = pexora::readAudioFile(output / "kick.wav").samples;
    resetEngineJobState();
    fs::remove_all(output);
    {
        pexora::FirstFileReadAhead ahead(options, config());
        LambdaNetwork network(positionDependentStems(2));
        pexora::run_folder(network, options, config(), torch::kCPU, true, &ahead);
        ASSERT_TRUE(state().completed) << state().error;
        EXPECT_TRUE(torch::equal(pexora::readAudioFile(output / "kick.wav").samples, expected));
        // Nothing is left to take, so the run really used these samples instead of reading the
        // file a second time.
        EXPECT_FALSE(ahead.take(input / "a.wav")) << "the run took the samples read ahead";
    }

    // "0" sorts before "a", so this unreadable file is now the first one and the read ahead fails.
    std::ofstream(input / "0_notes.wav") << "not audio";
    resetEngineJobState();
    {
        pexora::FirstFileReadAhead ahead(options, config());
        LambdaNetwork network(positionDependentStems(2));
        pexora::run_folder(network, options, config(), torch::kCPU, true, &ahead);
    }
    const auto s = state();
    EXPECT_TRUE(s.completed) << s.error;
    // The failed file still counts as an input but not as done, and a.wav is separated after it.
    EXPECT_EQ(pexora::file_count, 2);
    EXPECT_EQ(pexora::done_count, 1);
}
}
