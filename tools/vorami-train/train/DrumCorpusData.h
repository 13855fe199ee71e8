#pragma once

#include "train/GeneratedBatches.h"
#include "train/TrainingBatches.h"

#include "training/trainer/TrainingModule.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <memory>
#include <string>

namespace drumtraining
{
// What the trainer reads from a rendered drum corpus.
struct DrumDataOptions
{
    std::filesystem::path corpus; // the corpus tool's output folder
    BatchOptions batches;         // frames 0: the model's chunk
    std::string test_split = "validation";
    int64_t test_limit = 0; // score only the first N grooves (0: all)
    // Training examples rendered on the fly instead of the corpus's training
    // split (the corpus then only serves the validation and test splits, and
    // is optional).
    std::optional<GeneratorSettings> generator;
    // The split `fit` validates on, at the trainer's val_check_interval and
    // limited to its limit_val_batches grooves.
    std::string val_split = "validation";

    // From the training configuration's `data` section (corpus, batch_size,
    // crop_seconds, remix, balance, retune, realism, gain_db, test_split,
    // test_limit, val_split, generator); an unknown key is an error naming it.
    static DrumDataOptions fromSection(const YAML::Node& section);
};

// Training batches of the corpus's training split: batch i of a run is
// makeTrainingBatch(corpus, options, seed, i), made when the trainer asks for
// it. One endless epoch, so i is the run's step.
class DrumTrainingBatches : public pexora::BatchSource<TrainingBatch>
{
public:
    DrumTrainingBatches(std::shared_ptr<const CorpusReader> corpus, BatchOptions options);

    int64_t size() const override { return 0; }
    TrainingBatch batch(uint64_t seed, int64_t epoch, int64_t index) const override;
    // Every file's rate and channels; a stem silent in every groove is named.
    std::vector<std::string> check() const override;

private:
    std::shared_ptr<const CorpusReader> corpus;
    BatchOptions options;
};

// The whole grooves of one split, one per batch, in folder order, each with
// its held-out source (what the test stage scores).
class DrumGrooves : public pexora::BatchSource<TrainingBatch>
{
public:
    DrumGrooves(std::shared_ptr<const CorpusReader> corpus, int64_t limit);

    int64_t size() const override;
    TrainingBatch batch(uint64_t seed, int64_t epoch, int64_t index) const override;

private:
    std::shared_ptr<const CorpusReader> corpus;
    int64_t limit;
};

// The training split's batches (crops of `chunkFrames` unless the options set
// a length), or the generator's, the validation split's grooves and the
// test split's grooves. A split folder that is missing is left out; fit then
// fails for want of training data (or validates nothing).
pexora::TrainerData<TrainingBatch> drumTrainerData(const DrumDataOptions& options, int64_t chunkFrames);

// Before the test stage: a mistyped `test_split` would otherwise score
// nothing and end as a success.
void requireTestSplit(const DrumDataOptions& options);
}
