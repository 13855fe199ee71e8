#pragma once

#include "train/TrainingBatches.h"

#include "corpus/ExampleGenerator.h"
#include "training/trainer/TrainingModule.h"

#include <yaml-cpp/yaml.h>

#include <memory>
#include <optional>

namespace drumtraining
{
// The training configuration's `data: generator:` section: examples
// rendered as the steps need them instead of crops of a rendered corpus.
struct GeneratorSettings
{
    // The corpus tool's sources and held-out kits (kits, soundfonts,
    // sample_kits, held_out; the tool's defaults when absent).
    drumcorpus::SourceOptions sources;
    drumcorpus::GeneratorOptions examples; // gain_db: [min, max], gain_share, synth_share
    double cropSeconds = 0.0;              // 0: the model's chunk
    std::optional<uint64_t> seed;          // absent: the run's seed
    int threads = 2;                       // worker threads rendering a batch's examples

    // An unknown key is an error naming it.
    static GeneratorSettings fromSection(const YAML::Node& section);
};

// Batch i of a run: examples (seed, i, 0) .. (seed, i, batchSize - 1) of
// the generator, rendered on the worker threads; one endless epoch, so i is
// the run's step and a resumed run sees the examples it would have seen.
class GeneratedBatches : public pexora::BatchSource<TrainingBatch>
{
public:
    GeneratedBatches(std::shared_ptr<const drumcorpus::ExampleGenerator> generator, int batchSize, int threads,
                     std::optional<uint64_t> seed);

    int64_t size() const override { return 0; }
    TrainingBatch batch(uint64_t seed, int64_t epoch, int64_t index) const override;

private:
    std::shared_ptr<const drumcorpus::ExampleGenerator> generator;
    int batchSize;
    int threads;
    std::optional<uint64_t> fixedSeed;
};

// Loads and checks the sources (one line per finding on standard output)
// and makes the batches; crops of `chunkFrames` unless the settings set a length.
std::shared_ptr<GeneratedBatches> generatedBatches(const GeneratorSettings& settings, int batchSize,
                                                   int64_t chunkFrames);
}
