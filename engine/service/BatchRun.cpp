#include "service/BatchRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <ATen/Parallel.h>

#include "service/AudioFiles.h"
#include "service/ChunkedSeparation.h"
#include "service/DemucsSeparation.h"
#include "service/EngineLog.h"
#include "service/ErrorReason.h"
#include "service/JobState.h"
#include "models/common/ModelTypes.h"
#include "service/StemFileSet.h"

namespace pexora
{
int64_t file_count = 0;
int64_t done_count = 0;

namespace
{
namespace fs = std::filesystem;

// Every visible entry of the folder, sorted by path; none when it is absent.
std::vector<fs::path> listInputFolder(const std::string& folder)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind('.', 0) != 0)
            entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool interruptRequested(const char* message)
{
    std::lock_guard<std::mutex> lock(engine_lock);
    if (!job_state.interrupt_requested)
        return false;
    printLine(message);
    return true;
}

// A float file may hold NaN or infinite samples. Through a chunk's transform
// one of them would silence every stem of the whole chunk, so they become
// silence here, in place: a mask or a repaired copy as long as the input
// would cost its size again, and its release would raise the allocator's
// mmap threshold, so that the network's buffers stay on the heap for the rest
// of the job.
torch::Tensor repairNonFinite(torch::Tensor mixture, const fs::path& path)
{
    mixture = mixture.to(torch::kFloat32).contiguous();
    float* samples = mixture.data_ptr<float>();
    // On the compute threads: a long input's pass is tens of milliseconds on one.
    std::atomic<bool> repaired { false };
    at::parallel_for(0, mixture.numel(), int64_t(1) << 16, [&](int64_t first, int64_t last) {
        bool any = false;
        for (int64_t k = first; k < last; ++k)
            if (!std::isfinite(samples[k]))
            {
                samples[k] = 0.0f;
                any = true;
            }
        if (any)
            repaired = true;
    });
    if (repaired)
        printLine("Replacing non-finite samples by silence in " + path.string());
    return mixture;
}

torch::Tensor fixChannels(torch::Tensor mixture, const fs::path& path)
{
    const auto channels = mixture.size(0);
    if (channels == 1)
        return mixture.repeat({ 2, 1 });
    if (channels > 2)
    {
        printLine("Using the first two channels of " + path.string());
        return mixture.narrow(0, 0, 2);
    }
    if (channels < 2)
        printLine("Audio has " + std::to_string(channels) + " channels: " + path.string());
    return mixture;
}

// A whole result handed over in pieces, stems in the run's order.
void writeWhole(StemSink& sink, const std::vector<std::string>& stems, const DemixResult& result)
{
    std::vector<torch::Tensor> samples;
    for (const auto& stem : stems)
    {
        auto found =
            std::find_if(result.stems.begin(), result.stems.end(), [&](const auto& s) { return s.first == stem; });
        if (found == result.stems.end())
            throw std::runtime_error("the separation returned no stem " + stem);
        samples.push_back(found->second.to(torch::kCPU));
    }
    const int64_t channels = samples.empty() ? 0 : samples.front().size(0);
    const int64_t length = samples.empty() ? 0 : samples.front().size(-1);
    sink.begin(stems, channels, length);
    constexpr int64_t pieceFrames = int64_t(1) << 16;
    for (int64_t from = 0; from < length; from += pieceFrames)
    {
        std::vector<torch::Tensor> piece;
        for (const auto& s : samples)
            piece.push_back(s.narrow(-1, from, std::min(pieceFrames, length - from)));
        sink.write(from, torch::stack(piece));
    }
}
}

double longestSeparableSeconds(int64_t stemCount, int outputRate)
{
    // Per second of input at the separation rate, two channels of float32,
    // what a separation that holds its whole result needs (the Demucs type's
    // does), so that every model type takes the same inputs: the mixture, the
    // sums and one accumulator per stem, and one stem resampled to the output
    // rate while it is written.
    constexpr double channelSecond = 2.0 * sizeof(float);
    const double perSecond = channelSecond * (separationRate * static_cast<double>(stemCount + 3) + outputRate);
    return static_cast<double>(separationMemoryBound) / perSecond;
}

namespace
{
// What a file may cost to read: no longer than its separation fits the
// memory bound, and an interrupt ends the read.
AudioReadLimits inputReadLimits(const JobOptions& options, const SeparationConfig& config)
{
    AudioReadLimits limits;
    limits.maxSeconds =
        longestSeparableSeconds(static_cast<int64_t>(prefer_target_instrument(config).size()), options.output_rate);
    limits.stopRequested = [] {
        std::lock_guard<std::mutex> lock(engine_lock);
        return job_state.interrupt_requested;
    };
    return limits;
}
}

FirstFileReadAhead::FirstFileReadAhead(const JobOptions& options, const SeparationConfig& config)
{
    const auto entries = listInputFolder(options.input_folder);
    if (entries.empty())
        return;
    path = entries.front();
    reading = std::async(std::launch::async, [file = path, limits = inputReadLimits(options, config)] {
        return readAudioFile(file, limits);
    });
}

FirstFileReadAhead::~FirstFileReadAhead()
{
    if (reading.valid())
        reading.wait();
}

std::optional<AudioData> FirstFileReadAhead::take(const std::filesystem::path& file)
{
    if (!reading.valid() || file != path)
        return std::nullopt;
    return reading.get();
}

void run_folder(SeparationNetwork& network, const JobOptions& options, const SeparationConfig& config,
                const torch::Device& device, bool /*noConsoleDisplay*/, FirstFileReadAhead* readAhead)
{
    const auto started = std::chrono::steady_clock::now();
    network.eval();
    const auto entries = listInputFolder(options.input_folder);
    file_count = static_cast<int64_t>(entries.size());
    done_count = 0;
    {
        std::lock_guard<std::mutex> lock(engine_lock);
        job_state.job_progress = progressStartValue;
        job_state.job_completed = false;
    }
    fs::create_directories(options.store_dir);
    const auto stems = prefer_target_instrument(config);
    const std::string modelType = options.model_type.value_or("");
    const bool demucs = modelType == model_types::demucs;

    bool interrupted = false;
    std::string failure;
    std::string lastFileFailure;
    const auto limits = inputReadLimits(options, config);
    for (size_t index = 0; index < entries.size(); ++index)
    {
        const auto& path = entries[index];
        if (interruptRequested("Interrupt requested before the next file"))
        {
            interrupted = true;
            break;
        }
        printLine("Processing track: " + path.string());
        try
        {
            AudioData audio;
            try
            {
                auto readBefore = readAhead ? readAhead->take(path) : std::nullopt;
                audio = readBefore ? std::move(*readBefore) : readAudioFile(path, limits);
            }
            catch (const AudioTooLong& e)
            {
                throw std::runtime_error(std::string(e.what()) + ": its separation would need more than "
                                         + std::to_string(separationMemoryBound >> 30) + " GB of memory");
            }
            torch::Tensor mixture = repairNonFinite(audio.samples, path);
            audio.samples = torch::Tensor();
            int rate = audio.sampleRate;
            if (rate != separationRate)
            {
                printLine("Resampling input from " + std::to_string(rate) + " Hz to " + std::to_string(separationRate)
                          + " Hz");
                mixture = resampleChannels(mixture, rate, separationRate);
                rate = separationRate;
            }
            mixture = fixChannels(mixture, path);
            if (interruptRequested("Interrupt requested before separation"))
            {
                interrupted = true;
                break;
            }
            printLine("Mixture: float32 tensor " + std::to_string(mixture.size(0)) + " x "
                      + std::to_string(mixture.size(1)));
            mixture = mixture.to(device);
            // The stems go to their files while the separation runs; a file
            // that does not finish leaves none.
            StemFileSet files(options.store_dir, options.flac ? StemFormat::Flac : StemFormat::Wav, rate,
                              options.output_rate, path);
            const auto result =
                demucs ? demix_track_demucs(config, network, mixture, device, static_cast<int64_t>(index), file_count)
                       : demix_track_streamed(config, network, mixture, device, static_cast<int64_t>(index), file_count,
                                              files);
            if (result.stopped)
            {
                printLine("Separation stopped");
                if (!result.error.empty())
                    failure = "separation failed: " + result.error;
                interrupted = true;
                break;
            }
            // The input's memory goes before the stems' last samples are written.
            mixture = torch::Tensor();
            audio.samples = torch::Tensor();
            if (demucs)
                writeWhole(files, stems, result);
            files.commit();
            ++done_count;
            std::lock_guard<std::mutex> lock(engine_lock);
            job_state.job_progress = static_cast<double>(done_count) / static_cast<double>(file_count);
        }
        catch (const std::exception& e)
        {
            lastFileFailure = errorReason(e);
            printLine("Cannot process track: " + path.string());
            printLine("Error: " + lastFileFailure);
        }
    }

    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "Elapsed time: %.2f seconds",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    printLine(elapsed);

    // A job that wrote nothing says why its last file failed.
    if (!interrupted && done_count == 0 && failure.empty())
        failure = lastFileFailure.empty() ? "no readable audio in the input folder" : lastFileFailure;
    std::lock_guard<std::mutex> lock(engine_lock);
    if (!failure.empty())
    {
        job_state.job_completed = false;
        job_state.job_error = plainErrorText(failure);
    }
    else if (!interrupted)
    {
        job_state.job_completed = true;
        job_state.interrupt_requested = false;
    }
    else
        job_state.job_completed = false;
}
}
