// The default model's training rate against its forward's, per core, in one
// run and at one batch shape (the default training configuration's: four
// 1-second crops): training audio seconds per second per core of the trainer's
// fit with the RoFormer training system over batches made from a small
// rendered corpus (one step's examples split over one worker per allowed CPU),
// and separated audio seconds per second per core of the float32 forward on
// all allowed CPUs. A training step costs about three forwards, so a fifth of
// the forward's figure is what the step's arithmetic allows with room to spare.
// Pin it: taskset -c 2,3 build/bench/training/training_bench --benchmark_filter=Rate
#include "common/FixtureKits.h"
#include "common/TempFolder.h"
#include "train/DrumCorpusData.h"
#include "train/RoformerTrainingSystem.h"

#include "corpus/CorpusPlan.h"
#include "corpus/KitLibrary.h"
#include "models/common/ComputeThreads.h"
#include "training/trainer/Trainer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

// Named: the benchmarks of this folder share one unity translation unit.
namespace training_rate
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using drumtraining::TrainingBatch;

constexpr int kBatchSize = 4;
constexpr double kCropSeconds = 1.0;
constexpr int64_t kWarmSteps = 2;
constexpr int64_t kSteps = 6;
constexpr int kForwardCalls = 6;

// Eight 4-second grooves of two fixture kits.
fs::path renderCorpus(const fs::path& root)
{
    using namespace drumcorpus;
    const std::vector<std::string> names { "Kick", "Snare", "Closed HH", "Tom Hi", "Ride", "Crash", "Cowbell" };
    std::vector<LoadedKit> kits;
    kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root / "kits", "A", names, 1))));
    kits.push_back(loadKit(loadDrumKit(writeFixtureKit(root / "kits", "B", names, 2))));
    const auto plan = planCorpus(kits, { "B" });
    for (int i = 0; i < 8; ++i)
    {
        char name[8];
        std::snprintf(name, sizeof name, "%05d", i);
        writeGroove(root / "corpus" / "training" / name,
                    renderGroove(composeCorpusGroove(plan, CorpusSplit::training, 1, i, 4.0)), AudioFileFormat::flac24);
    }
    return root / "corpus";
}

// The default configuration's augmentation chances.
drumtraining::DrumDataOptions dataOptions(const fs::path& corpus)
{
    drumtraining::DrumDataOptions options;
    options.corpus = corpus;
    options.batches.batchSize = kBatchSize;
    options.batches.frames = static_cast<int64_t>(kCropSeconds * 44100.0);
    options.batches.remixChance = 0.4;
    options.batches.balanceChance = 0.5;
    options.batches.retuneChance = 0.3;
    options.batches.realismChance = 0.5;
    return options;
}

// Timed from the end of step `from` to the end of step `to`.
class TimedSystem : public drumtraining::RoformerTrainingSystem
{
public:
    TimedSystem(drumtraining::RoformerSystemOptions options, int64_t from_, int64_t to_)
        : RoformerTrainingSystem(std::move(options)), from(from_), to(to_)
    {
    }
    void on_train_batch_end(const pexora::NamedTensors&, TrainingBatch&, int64_t index) override
    {
        if (index + 1 == from)
            started = Clock::now();
        if (index + 1 == to)
            seconds = std::chrono::duration<double>(Clock::now() - started).count();
    }
    double seconds = 0.0;

private:
    int64_t from, to;
    Clock::time_point started;
};

double forwardSeconds(int cores)
{
    torch::set_num_threads(cores);
    torch::manual_seed(1);
    auto shipped = drumtraining::buildShippedModel(PEXORA_SHIPPED_CONFIG);
    shipped.network->eval();
    torch::InferenceMode inference;
    const auto mixture = torch::randn({ kBatchSize, 2, static_cast<int64_t>(kCropSeconds * 44100.0) }) * 0.1;
    shipped.network->separate(mixture); // faults its memory in
    const auto start = Clock::now();
    for (int i = 0; i < kForwardCalls; ++i)
        benchmark::DoNotOptimize(shipped.network->separate(mixture));
    return std::chrono::duration<double>(Clock::now() - start).count() / kForwardCalls;
}

double stepSeconds(int cores, const fs::path& corpus, const fs::path& run)
{
    // One tensor thread per worker, as vorami-train runs them.
    torch::set_num_threads(1);
    drumtraining::RoformerSystemOptions options;
    options.model_config = PEXORA_SHIPPED_CONFIG;
    options.lr = 3e-4;
    options.warmup_steps = 100;
    options.stem_loss = 0.01;
    options.workers = cores;
    torch::manual_seed(1);
    TimedSystem system(options, kWarmSteps, kWarmSteps + kSteps);
    pexora::TrainerOptions trainer;
    trainer.run_folder = run;
    trainer.max_steps = kWarmSteps + kSteps;
    trainer.gradient_clip_val = 5.0;
    trainer.log_every_n_steps = 1000;
    trainer.save_minutes = 1e9;
    trainer.update_threads = cores;
    trainer.ema_decay = 0.999; // as the default configuration keeps one
    pexora::Trainer(trainer).fit(system, drumtraining::drumTrainerData(dataOptions(corpus), system.chunkFrames()));
    return system.seconds / kSteps;
}
}

namespace
{
using namespace training_rate;

void BM_TrainingRateAgainstForwardRate(benchmark::State& state)
{
    const int cores = pexora::allowedCpuCount();
    const auto root = makeUniqueTempFolder("vorami-training-rate");
    const auto corpus = renderCorpus(root);
    const double audio = kBatchSize * kCropSeconds;
    double forward = 0.0, step = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        // The forward first: the step's worker threads, once started, keep their own thread counts.
        forward += forwardSeconds(cores);
        step += stepSeconds(cores, corpus, root / ("run" + std::to_string(runs++)));
    }
    forward /= runs;
    step /= runs;
    const double trainingRate = audio / step / cores;
    const double forwardRate = audio / forward / cores;
    state.counters["cores"] = cores;
    state.counters["step_s"] = step;
    state.counters["forward_s"] = forward;
    state.counters["train_audio_s_per_s_per_core"] = trainingRate;
    state.counters["forward_audio_s_per_s_per_core"] = forwardRate;
    state.counters["train_of_forward"] = trainingRate / forwardRate;
    fs::remove_all(root);
}
BENCHMARK(BM_TrainingRateAgainstForwardRate)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
}
