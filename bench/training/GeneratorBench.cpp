// The training generator against the step it feeds, on the same cores: the
// examples per second that the generator renders (at the model's chunk, from
// the installed training sources) and the examples per second that training
// steps of the shipped network take (batches of four such crops).
#include "FixedTrainingBatches.h"
#include "train/GeneratedBatches.h"
#include "train/RoformerTrainingSystem.h"

#include "training/trainer/Trainer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>

namespace
{
namespace fs = std::filesystem;
using drumtraining::TrainingBatch;

constexpr int kBatchSize = 4;
constexpr int kThreads = 2;

int64_t chunkFrames()
{
    static const int64_t frames = drumtraining::buildShippedModel(PEXORA_SHIPPED_CONFIG).chunkFrames;
    return frames;
}

std::shared_ptr<drumtraining::GeneratedBatches> generator(int threads)
{
    drumtraining::GeneratorSettings settings;
    settings.threads = threads;
    return drumtraining::generatedBatches(settings, kBatchSize, chunkFrames());
}

void BM_GeneratorExamples(benchmark::State& state)
{
    const auto batches = generator(static_cast<int>(state.range(0)));
    int64_t step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(batches->batch(1, 0, step++).mixture.data_ptr<float>());
    state.counters["examples_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatchSize), benchmark::Counter::kIsRate);
}

// The steps' demand: examples per second of the trainer's fit, the shipped
// network and loss, on the tensor library's threads.
void BM_StepDemand(benchmark::State& state)
{
    torch::set_num_threads(kThreads);
    torch::manual_seed(1);
    drumtraining::RoformerSystemOptions options;
    options.model_config = PEXORA_SHIPPED_CONFIG;
    options.stem_loss = 0.01;
    drumtraining::RoformerTrainingSystem system(options);
    TrainingBatch batch;
    batch.stems = torch::randn({ kBatchSize, 7, 2, chunkFrames() }) * 0.05;
    batch.mixture = batch.stems.sum(1);
    pexora::TrainerData<TrainingBatch> data;
    data.train = std::make_shared<training_bench::FixedTrainingBatches>(batch);
    const auto folder = fs::temp_directory_path() / "vorami-generator-bench";
    constexpr int64_t kSteps = 2;
    pexora::TrainerOptions trainer;
    trainer.run_folder = folder;
    trainer.max_steps = kSteps;
    trainer.gradient_clip_val = 5.0;
    trainer.log_every_n_steps = 1000;
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
        pexora::Trainer(trainer).fit(system, data);
    }
    fs::remove_all(folder);
    state.counters["examples_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kSteps * kBatchSize), benchmark::Counter::kIsRate);
}
}

BENCHMARK(BM_GeneratorExamples)->Arg(1)->Arg(kThreads)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(BM_StepDemand)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
