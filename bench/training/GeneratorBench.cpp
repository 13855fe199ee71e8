// The training generator against the step it feeds, on the same cores: the
// examples per second that the generator renders (at the model's chunk, from
// the installed training sources) on one thread, on the default
// configuration's two and on every allowed CPU, and the examples per second
// that training steps of the shipped network take (batches of four such
// crops) as vorami-train runs them on every allowed CPU: one worker of one
// tensor thread each, so the demand is the highest those cores can make.
// Pin it: taskset -c 2-13 build/bench/training/generator_bench
#include "FixedTrainingBatches.h"
#include "train/GeneratedBatches.h"
#include "train/RoformerTrainingSystem.h"

#include "models/common/ComputeThreads.h"
#include "training/trainer/Trainer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using drumtraining::TrainingBatch;

constexpr int kBatchSize = 4;
constexpr int64_t kWarmSteps = 2;
constexpr int64_t kSteps = 4;

int64_t chunkFrames()
{
    static const int64_t frames = drumtraining::buildShippedModel(PEXORA_SHIPPED_CONFIG).chunkFrames;
    return frames;
}

// 0: every allowed CPU.
void BM_GeneratorExamples(benchmark::State& state)
{
    drumtraining::GeneratorSettings settings;
    settings.threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : pexora::allowedCpuCount();
    const auto batches = drumtraining::generatedBatches(settings, kBatchSize, chunkFrames());
    int64_t step = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(batches->batch(1, 0, step++).mixture.data_ptr<float>());
    state.counters["threads"] = settings.threads;
    state.counters["examples_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kBatchSize), benchmark::Counter::kIsRate);
}

// Timed from the end of the warm-up steps to the end of the last.
class TimedSystem : public drumtraining::RoformerTrainingSystem
{
public:
    using RoformerTrainingSystem::RoformerTrainingSystem;
    void on_train_batch_end(const pexora::NamedTensors&, TrainingBatch&, int64_t index) override
    {
        if (index + 1 == kWarmSteps)
            started = Clock::now();
        if (index + 1 == kWarmSteps + kSteps)
            seconds = std::chrono::duration<double>(Clock::now() - started).count();
    }
    double seconds = 0.0;

private:
    Clock::time_point started;
};

void BM_StepDemand(benchmark::State& state)
{
    const int cores = pexora::allowedCpuCount();
    torch::set_num_threads(1);
    torch::manual_seed(1);
    drumtraining::RoformerSystemOptions options;
    options.model_config = PEXORA_SHIPPED_CONFIG;
    options.stem_loss = 0.01;
    options.workers = cores;
    TrainingBatch batch;
    batch.stems = torch::randn({ kBatchSize, 7, 2, chunkFrames() }) * 0.05;
    batch.mixture = batch.stems.sum(1);
    pexora::TrainerData<TrainingBatch> data;
    data.train = std::make_shared<training_bench::FixedTrainingBatches>(batch);
    const auto folder = fs::temp_directory_path() / "vorami-generator-bench";
    pexora::TrainerOptions trainer;
    trainer.run_folder = folder;
    trainer.max_steps = kWarmSteps + kSteps;
    trainer.gradient_clip_val = 5.0;
    trainer.log_every_n_steps = 1000;
    trainer.save_minutes = 1e9;
    trainer.update_threads = cores;
    double seconds = 0.0;
    for (auto _ : state)
    {
        fs::remove_all(folder);
        TimedSystem system(options);
        pexora::Trainer(trainer).fit(system, data);
        seconds += system.seconds;
    }
    fs::remove_all(folder);
    state.counters["cores"] = cores;
    state.counters["step_s"] = seconds / static_cast<double>(state.iterations() * kSteps);
    state.counters["examples_per_s"] = static_cast<double>(state.iterations() * kSteps * kBatchSize) / seconds;
}
}

BENCHMARK(BM_GeneratorExamples)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(BM_StepDemand)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
