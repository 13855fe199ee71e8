// Step time of the shipped RoFormer network: the trainer with the RoFormer
// training system against the loop of the former training tool, on the same
// batch and threads. Each iteration makes kSteps steps, the next batch made
// on another thread during a step, and saves the run once at the end, as
// both loops do.
#include "FixedTrainingBatches.h"
#include "common/TempFolder.h"
#include "train/RoformerTrainingSystem.h"
#include "train/StemEnergyLoss.h"

#include "models/roformer/RoformerLoss.h"
#include "training/trainer/RunCheckpoint.h"
#include "training/trainer/Trainer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <time.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using drumtraining::TrainingBatch;

constexpr int64_t kSteps = 8;
constexpr int kThreads = 2;
constexpr int64_t kBatchSize = 2;
constexpr int64_t kFrames = 11025; // quarter-second crops
constexpr double kLearningRate = 3e-4;
constexpr int64_t kWarmup = 100;
constexpr double kStemLoss = 0.01;

TrainingBatch fixedBatch()
{
    torch::manual_seed(1);
    TrainingBatch batch;
    batch.stems = torch::randn({ kBatchSize, 7, 2, kFrames }) * 0.1;
    batch.mixture = batch.stems.sum(1);
    return batch;
}

TrainingBatch copyOf(const TrainingBatch& batch)
{
    return { batch.mixture.clone(), batch.stems.clone(), {}, {}, {} };
}

fs::path runFolder(const char* name)
{
    return makeUniqueTempFolder("vorami-step-bench") / name;
}

drumtraining::RoformerSystemOptions systemOptions()
{
    drumtraining::RoformerSystemOptions options;
    options.model_config = PEXORA_SHIPPED_CONFIG;
    options.lr = kLearningRate;
    options.warmup_steps = kWarmup;
    options.stem_loss = kStemLoss;
    return options;
}

// The former tool's loop, step for step: prefetch, warm-up rate by hand, the
// network's loss plus the per-stem term, clipping at 5, AdamW, the logged
// sums, then its save.
void formerToolRun(pexora::BsRoformerModel& model, const TrainingBatch& batch, const fs::path& folder)
{
    pexora::RunCheckpoint run(folder);
    torch::optim::AdamW optimizer(model.parameters(), torch::optim::AdamWOptions(kLearningRate).weight_decay(1e-4));
    model.train();
    double lossSum = 0.0, waveSum = 0.0, resolutionSum = 0.0, stemSum = 0.0;
    auto prefetch = [&batch] { return std::async(std::launch::async, [&batch] { return copyOf(batch); }); };
    auto next = prefetch();
    for (int64_t step = 0; step < kSteps; ++step)
    {
        const auto current = next.get();
        next = prefetch();
        const double rate = kLearningRate * std::min(1.0, static_cast<double>(step + 1) / kWarmup);
        for (auto& group : optimizer.param_groups())
            static_cast<torch::optim::AdamWOptions&>(group.options()).lr(rate);
        optimizer.zero_grad();
        const auto estimates = model.forward(current.mixture);
        const auto parts = pexora::roformerLoss(estimates, current.stems, model.loss_settings);
        const auto stemTerm = drumtraining::stemEnergyLoss(estimates, current.stems, current.mixture);
        const auto total = parts.total + kStemLoss * stemTerm;
        total.backward();
        torch::nn::utils::clip_grad_norm_(model.parameters(), 5.0);
        optimizer.step();
        lossSum += total.item<double>();
        stemSum += stemTerm.item<double>();
        waveSum += parts.waveform.item<double>();
        resolutionSum += parts.resolution.item<double>();
    }
    next.wait();
    pexora::RunState saved;
    saved.step = kSteps;
    run.save(model, optimizer, saved);
    benchmark::DoNotOptimize(lossSum + waveSum + resolutionSum + stemSum);
}

double processSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Wall seconds per step, and CPU seconds of all the process's threads per
// step (less moved by other work on the measuring cores).
void countSteps(benchmark::State& state, double processCpu)
{
    state.counters["step"] = benchmark::Counter(
        static_cast<double>(kSteps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["cpu_step"] = processCpu / static_cast<double>(state.iterations() * kSteps);
}

void BM_FormerToolStep(benchmark::State& state)
{
    torch::set_num_threads(kThreads);
    torch::manual_seed(1);
    auto shipped = drumtraining::buildShippedModel(PEXORA_SHIPPED_CONFIG);
    const auto batch = fixedBatch();
    const auto folder = runFolder("former");
    formerToolRun(*shipped.network, batch, folder); // warm-up
    double processCpu = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
        const double start = processSeconds();
        formerToolRun(*shipped.network, batch, folder);
        processCpu += processSeconds() - start;
    }
    countSteps(state, processCpu);
    fs::remove_all(folder.parent_path());
}

// The trainer's fit with the RoFormer training system over the same batch.
void BM_TrainerStep(benchmark::State& state)
{
    torch::set_num_threads(kThreads);
    torch::manual_seed(1);
    drumtraining::RoformerTrainingSystem system(systemOptions());
    pexora::TrainerData<TrainingBatch> data;
    data.train = std::make_shared<training_bench::FixedTrainingBatches>(fixedBatch());
    pexora::TrainerOptions options;
    options.run_folder = runFolder("trainer");
    options.max_steps = kSteps;
    options.gradient_clip_val = 5.0;
    options.log_every_n_steps = 1000;
    pexora::Trainer(options).fit(system, data); // warm-up
    double processCpu = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::remove_all(options.run_folder);
        state.ResumeTiming();
        const double start = processSeconds();
        pexora::Trainer(options).fit(system, data);
        processCpu += processSeconds() - start;
    }
    countSteps(state, processCpu);
    fs::remove_all(options.run_folder.parent_path());
}
}

BENCHMARK(BM_FormerToolStep)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TrainerStep)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
