/*
 * Turns the configuration's data section into the trainer's training, validation and test sources.
 * fromSection parses and checks the options; drumTrainerData then builds from them, taking
 * training batches from either the generator or the corpus, and whole grooves for validation and
 * test. The two corpus sources hold a shared read-only CorpusReader and keep no state that changes
 * between calls. requireTestSplit covers a case drumTrainerData passes over silently, a test
 * folder that is missing.
 */
#include "train/DrumCorpusData.h"

#include "corpus/CorpusPlan.h"
#include "corpus/StemNames.h"
#include "models/common/ModelOptionReader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace drumtraining
{
DrumDataOptions DrumDataOptions::fromSection(const YAML::Node& section)
{
    DrumDataOptions options;
    pexora::ModelOptionReader reader(section, "data");
    // Read first because its presence decides whether corpus is optional or required.
    if (const auto generator = reader.node("generator"); generator.IsDefined())
        options.generator = GeneratorSettings::fromSection(generator);
    std::string corpus;
    if (options.generator)
        reader.read("corpus", corpus);
    else
        reader.require("corpus", corpus);
    options.corpus = corpus;
    // The fixed corpus's own batch changes would silently do nothing beside the generator.
    if (options.generator)
        for (const char* name : { "crop_seconds", "remix", "balance", "retune", "realism", "gain_db" })
            if (section.IsMap() && section[name])
                throw std::invalid_argument(std::string("data: ") + name
                                            + " changes the fixed corpus's batches, not the generator's");
    // Held in 64 bits until the range check has passed, so a value like 4294967297 is refused
    // instead of being narrowed to 1.
    int64_t batchSize = options.batches.batchSize;
    reader.read("batch_size", batchSize);
    if (batchSize < 1 || batchSize > 256)
        throw std::invalid_argument("data: batch_size must be 1 to 256");
    options.batches.batchSize = static_cast<int>(batchSize);
    double cropSeconds = 0.0;
    reader.read("crop_seconds", cropSeconds);
    if (cropSeconds < 0.0 || cropSeconds > 30.0)
        throw std::invalid_argument("data: crop_seconds must be 0 to 30");
    // The fraction of a frame is dropped: 2.5 seconds gives 110250 frames. Zero stays zero, which
    // drumTrainerData later replaces with the model's chunk length.
    options.batches.frames = static_cast<int64_t>(cropSeconds * 44100.0);
    // Each name is paired with the option it fills, so one loop reads and range-checks all four in
    // place.
    const std::pair<const char*, double*> chances[] = { { "remix", &options.batches.remixChance },
                                                        { "balance", &options.batches.balanceChance },
                                                        { "retune", &options.batches.retuneChance },
                                                        { "realism", &options.batches.realismChance } };
    for (const auto& [name, chance] : chances)
    {
        reader.read(name, *chance);
        if (*chance < 0.0 || *chance > 1.0)
            throw std::invalid_argument(std::string("data: ") + name + " must be a chance from 0 to 1");
    }
    // Mixes put a hi-hat or ride 15-35 dB under the kick: train at those levels too.
    std::vector<double> gainDb { options.batches.minGainDb, options.batches.maxGainDb };
    reader.read("gain_db", gainDb);
    // The size test must come first, since the others index the vector. The negated comparison
    // also refuses NaN, and once the pair is ordered, checking the low end of the first and the
    // high end of the second bounds both.
    if (gainDb.size() != 2 || !(gainDb[0] <= gainDb[1]) || gainDb[0] < -60.0 || gainDb[1] > 12.0)
        throw std::invalid_argument("data: gain_db must be [lowest, highest] within -60 to 12 dB");
    options.batches.minGainDb = gainDb[0];
    options.batches.maxGainDb = gainDb[1];
    reader.read("test_split", options.test_split);
    reader.read("test_limit", options.test_limit);
    reader.read("val_split", options.val_split);
    // Must follow every read, because a key not yet asked for would count as unknown.
    reader.finish();
    return options;
}

DrumTrainingBatches::DrumTrainingBatches(std::shared_ptr<const CorpusReader> corpus_, BatchOptions options_)
    : corpus(std::move(corpus_)), options(options_)
{
}

TrainingBatch DrumTrainingBatches::batch(uint64_t seed, int64_t /*epoch*/, int64_t index) const
{
    // The epoch plays no part: size() is 0 for one endless epoch, so seed and index alone select
    // the batch.
    return makeTrainingBatch(*corpus, options, seed, index);
}

std::vector<std::string> DrumTrainingBatches::check() const
{
    // Runs before silentStems, which decodes the same files on the assumption that they open and
    // are stereo.
    corpus->checkFiles();
    std::vector<std::string> notes;
    // A silent stem is returned as a note, while a bad file throws from the call above.
    for (const int stem : corpus->silentStems())
        notes.push_back("corpus: the " + drumcorpus::stemNames()[static_cast<std::size_t>(stem)]
                        + " stem is silent in all " + std::to_string(corpus->size())
                        + " training grooves: the network cannot learn it");
    return notes;
}

DrumGrooves::DrumGrooves(std::shared_ptr<const CorpusReader> corpus_, int64_t limit_)
    : corpus(std::move(corpus_)), limit(limit_)
{
}

int64_t DrumGrooves::size() const
{
    const auto count = static_cast<int64_t>(corpus->size());
    // A limit of 2 over 4 grooves gives 2, a limit of 10 gives 4, and zero or less gives all 4.
    return limit > 0 ? std::min(count, limit) : count;
}

TrainingBatch DrumGrooves::batch(uint64_t /*seed*/, int64_t /*epoch*/, int64_t index) const
{
    // The index is the position in the reader's sorted folder list and must be below size().
    const auto groove = static_cast<std::size_t>(index);
    TrainingBatch batch;
    batch.mixture = corpus->readMixture(groove);
    // The mixture's length is used for the stems too, so both tensors cover the same frames; a
    // shorter stem file is padded with zeros.
    batch.stems = corpus->readStems(groove, 0, corpus->frames(groove));
    const auto kit = corpus->kitName(groove);
    // Without a recorded kit the batch's source keeps its default.
    if (!kit.empty())
        batch.source = drumcorpus::kitSource(kit);
    return batch;
}

pexora::TrainerData<TrainingBatch> drumTrainerData(const DrumDataOptions& options, int64_t chunkFrames)
{
    pexora::TrainerData<TrainingBatch> data;
    if (options.generator)
    {
        // With a generator and no corpus, the validation and test lists stay empty.
        data.train = generatedBatches(*options.generator, options.batches.batchSize, chunkFrames);
        if (options.corpus.empty())
            return data;
    }
    // Without this a mistyped path reads as a corpus with no grooves.
    if (!std::filesystem::is_directory(options.corpus))
        throw std::invalid_argument("data: no corpus folder at " + options.corpus.string());
    // A copy, so the chunk length can fill in for an unset crop without changing the caller's
    // options.
    auto batchOptions = options.batches;
    if (batchOptions.frames == 0)
        batchOptions.frames = chunkFrames;
    if (!options.generator && std::filesystem::is_directory(options.corpus / "training"))
        data.train = std::make_shared<DrumTrainingBatches>(
            std::make_shared<const CorpusReader>(options.corpus / "training"), batchOptions);
    // Limit 0 here means every groove, while the test split below takes test_limit. A split folder
    // that exists but holds no groove still throws, from CorpusReader's constructor.
    if (std::filesystem::is_directory(options.corpus / options.val_split))
        data.val.push_back(
            std::make_shared<DrumGrooves>(std::make_shared<const CorpusReader>(options.corpus / options.val_split), 0));
    if (std::filesystem::is_directory(options.corpus / options.test_split))
        data.test.push_back(std::make_shared<DrumGrooves>(
            std::make_shared<const CorpusReader>(options.corpus / options.test_split), options.test_limit));
    return data;
}

void requireTestSplit(const DrumDataOptions& options)
{
    // Reached when a generator supplies the training data and the corpus was left out.
    if (options.corpus.empty())
        throw std::invalid_argument("data: the test stage scores a rendered corpus: set data: corpus");
    if (!std::filesystem::is_directory(options.corpus / options.test_split))
        throw std::invalid_argument("data: no test split folder at " + (options.corpus / options.test_split).string());
}
}
