/*
 * Turns a generator section of the training configuration into batches rendered on demand.
 * GeneratorSettings::fromSection reads and range-checks the options, generatedBatches builds the
 * example generator from them, and GeneratedBatches::batch renders one batch per call. Within a
 * call, threads share a counter of examples still to render and write into separate slots of
 * tensors allocated beforehand. Content depends on the seed, batch index and position in the
 * batch, not on which thread renders an example.
 */
#include "train/GeneratedBatches.h"

#include "models/common/ModelOptionReader.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace drumtraining
{
// Options start at their defaults and are overwritten only by keys that are present. A null
// section therefore yields the defaults, while a scalar or a list is refused.
GeneratorSettings GeneratorSettings::fromSection(const YAML::Node& section)
{
    GeneratorSettings settings;
    if (section && !section.IsNull() && !section.IsMap())
        throw std::invalid_argument("data: generator must be a section of options");
    pexora::ModelOptionReader reader(section.IsMap() ? section : YAML::Node(), "data: generator");
    // Read as a signed, optional number: a negative value can be refused before the cast would
    // wrap it to a huge one, and an absent seed stays distinct from seed 0.
    std::optional<int64_t> seed;
    reader.read("seed", seed);
    if (seed)
    {
        if (*seed < 0)
            throw std::invalid_argument("data: generator: seed must not be negative");
        settings.seed = static_cast<uint64_t>(*seed);
    }
    reader.read("crop_seconds", settings.cropSeconds);
    if (settings.cropSeconds < 0.0 || settings.cropSeconds > 30.0)
        throw std::invalid_argument("data: generator: crop_seconds must be 0 to 30");
    // Starts out holding the defaults, so the check below covers them as well as a configured
    // pair.
    std::vector<double> gainDb { settings.examples.minGainDb, settings.examples.maxGainDb };
    reader.read("gain_db", gainDb);
    // The negated comparison also refuses NaN, for which gainDb[0] <= gainDb[1] is false. Equal
    // bounds pass and fix the gain.
    if (gainDb.size() != 2 || !(gainDb[0] <= gainDb[1]) || gainDb[0] < -80.0 || gainDb[1] > 24.0)
        throw std::invalid_argument("data: generator: gain_db must be [lowest, highest] within -80 to 24 dB");
    settings.examples.minGainDb = gainDb[0];
    settings.examples.maxGainDb = gainDb[1];
    reader.read("gain_share", settings.examples.gainShare);
    if (!(settings.examples.gainShare >= 0.0 && settings.examples.gainShare <= 1.0))
        throw std::invalid_argument("data: generator: gain_share must be a chance from 0 to 1");
    reader.read("synth_share", settings.examples.synthShare);
    // Kept in 64 bits until the range check has passed, so an oversized value can't be narrowed
    // into a valid one.
    int64_t threads = settings.threads;
    reader.read("threads", threads);
    if (threads < 1 || threads > 64)
        throw std::invalid_argument("data: generator: threads must be 1 to 64");
    settings.threads = static_cast<int>(threads);
    std::string kits = settings.sources.kitsFolder.string();
    reader.read("kits", kits);
    settings.sources.kitsFolder = kits;
    reader.read("soundfonts", settings.sources.soundFonts);
    reader.read("sample_kits", settings.sources.sampleKits);
    reader.read("held_out", settings.sources.heldOut);
    // Has to stay after the last read: a key not asked for by then counts as unknown.
    reader.finish();
    return settings;
}

GeneratedBatches::GeneratedBatches(std::shared_ptr<const drumcorpus::ExampleGenerator> generator_, int batchSize_,
                                   int threads_, std::optional<uint64_t> seed)
    : generator(std::move(generator_)), batchSize(batchSize_), threads(threads_), fixedSeed(seed)
{
}

// The epoch plays no part, so the same seed and index ask the generator for the same examples in
// any epoch.
TrainingBatch GeneratedBatches::batch(uint64_t runSeed, int64_t /*epoch*/, int64_t index) const
{
    using namespace drumcorpus;
    // A configured seed wins over the run's, which keeps the examples the same across runs with
    // different seeds.
    const uint64_t seed = fixedSeed.value_or(runSeed);
    const auto frames = static_cast<int64_t>(generator->options().cropFrames);
    TrainingBatch batch;
    // Uninitialised memory: each slot must be filled below. If rendering one fails, the batch is
    // never returned.
    batch.stems = torch::empty({ batchSize, stemCount, 2, frames });
    batch.mixture = torch::empty({ batchSize, 2, frames });
    float* stems = batch.stems.data_ptr<float>();
    float* mixture = batch.mixture.data_ptr<float>();
    // Writes the left channel, then the right one directly behind it, matching the tensors' last
    // two axes. Both channels must hold at least `frames` samples, as nothing here checks their
    // length.
    const auto copy = [frames](float* to, const StereoAudio& audio) {
        std::memcpy(to, audio.left.data(), sizeof(float) * static_cast<std::size_t>(frames));
        std::memcpy(to + frames, audio.right.data(), sizeof(float) * static_cast<std::size_t>(frames));
    };

    // Plain threads: the examples' work never enters the tensor library.
    std::atomic<int> next { 0 };
    // Keeps the first failure only. An exception leaving a thread's function would end the
    // process, so it is carried to the calling thread instead.
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
        // The atomic increment hands each example to exactly one thread, and a thread that
        // finishes early simply takes the next. A failure doesn't stop the loop, so the remaining
        // examples are still rendered.
        for (int b = next++; b < batchSize; b = next++)
        {
            try
            {
                const auto example = generator->example(seed, index, b);
                for (int s = 0; s < stemCount; ++s)
                    copy(stems + (static_cast<int64_t>(b) * stemCount + s) * 2 * frames,
                         example.stems[static_cast<std::size_t>(s)]);
                // Offsets count floats: with 100 frames, example 2 starts at 2 * 2 * 100 = 400 and
                // its right channel at 500. No two examples overlap, so the writes need no lock.
                copy(mixture + static_cast<int64_t>(b) * 2 * frames, example.mixture);
            }
            catch (...)
            {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread works too: 2 threads and a batch of 8 start one
    // worker, and a batch of 1 starts none.
    for (int t = 1; t < std::min(threads, batchSize); ++t)
        workers.emplace_back(work);
    work();
    // Joining comes before anything else: the workers use this call's locals by reference, and
    // `failure` is read below without the lock.
    for (auto& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return batch;
}

std::shared_ptr<GeneratedBatches> generatedBatches(const GeneratorSettings& settings, int batchSize,
                                                   int64_t chunkFrames)
{
    auto options = settings.examples;
    // A crop of 2.5 seconds gives 2.5 * 44100 = 110250 frames; 0 falls back to the chunk length.
    options.cropFrames = static_cast<std::size_t>(settings.cropSeconds > 0.0 ? settings.cropSeconds * 44100.0
                                                                             : static_cast<double>(chunkFrames));
    try
    {
        auto generator = std::make_shared<const drumcorpus::ExampleGenerator>(drumcorpus::ExampleGenerator::fromSources(
            settings.sources, options, [](const std::string& line) { std::cout << line << "\n"
                                                                               << std::flush; }));
        return std::make_shared<GeneratedBatches>(std::move(generator), batchSize, settings.threads, settings.seed);
    }
    catch (const std::exception& e)
    {
        // The sources' own failures name no section: say where they come from.
        throw std::invalid_argument(std::string("data: generator: ") + e.what());
    }
}
}
