// Where one training step of the shipped RoFormer goes: the trainer's fit
// with the RoFormer training system over a fixed batch, its stages (inclusive
// time: batch wait, forward, loss, backward, clipping, optimiser) and the
// tensor library's operations (self time, summed over every thread), then the
// time one thread takes to make a batch of the corpus, when one is given.
//   training_profile [workers] [steps] [batch] [crop seconds] [tensor threads per worker]
//   TRAINING_PROFILE_CORPUS=<corpus folder>   also times batch making
//   TRAINING_PROFILE_UNOBSERVED=1             times the steps alone, without the
//                                             per-operation callbacks' cost
#include "FixedTrainingBatches.h"
#include "common/TempFolder.h"
#include "train/DrumCorpusData.h"
#include "train/RoformerTrainingSystem.h"

#include "models/common/ComputeThreads.h"
#include "training/trainer/Trainer.h"
#include "training/trainer/TrainingThreads.h"

#include "common/OperationProfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using drumtraining::TrainingBatch;

void print(const char* title, const std::map<std::string, bench_profile::Entry>& table, int steps, double total)
{
    bench_profile::printTable(title, table, steps, total, "step", 72, 0.003);
}

// The system, observed from the end of step `from` to the end of step `to`.
class ObservedSystem : public drumtraining::RoformerTrainingSystem
{
public:
    ObservedSystem(drumtraining::RoformerSystemOptions options, int64_t from_, int64_t to_)
        : RoformerTrainingSystem(std::move(options)), from(from_), to(to_)
    {
    }
    void on_train_batch_end(const pexora::NamedTensors&, TrainingBatch&, int64_t index) override
    {
        if (index + 1 == from)
        {
            if (!std::getenv("TRAINING_PROFILE_UNOBSERVED"))
                handle = at::addGlobalCallback(bench_profile::operationCallback(
                    { at::RecordScope::FUNCTION, at::RecordScope::BACKWARD_FUNCTION, at::RecordScope::USER_SCOPE }));
            started = Clock::now();
        }
        if (index + 1 == to)
        {
            seconds = std::chrono::duration<double>(Clock::now() - started).count();
            if (handle != 0)
                at::removeCallback(handle);
        }
    }
    double seconds = 0.0;

private:
    int64_t from, to;
    at::CallbackHandle handle = 0;
    Clock::time_point started;
};
}

int main(int argc, char** argv)
{
    const int workers = argc > 1 ? std::atoi(argv[1]) : 2;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 5;
    const int batchSize = argc > 3 ? std::atoi(argv[3]) : 4;
    const double cropSeconds = argc > 4 ? std::atof(argv[4]) : 1.0;
    const auto frames = static_cast<int64_t>(cropSeconds * 44100.0);
    // One tensor thread per worker, as vorami-train runs them, unless given.
    const int threads = argc > 5 ? std::atoi(argv[5]) : (workers > 1 ? 1 : pexora::allowedCpuCount());
    pexora::setTrainingThreads(threads);

    torch::manual_seed(1);
    TrainingBatch batch;
    batch.stems = torch::randn({ batchSize, 7, 2, frames }) * 0.1;
    batch.mixture = batch.stems.sum(1);
    drumtraining::RoformerSystemOptions options;
    options.model_config = PEXORA_SHIPPED_CONFIG;
    options.lr = 3e-4;
    options.stem_loss = 0.01;
    options.workers = workers;
    constexpr int64_t warm = 2;
    ObservedSystem system(options, warm, warm + steps);
    pexora::TrainerData<TrainingBatch> data;
    data.train = std::make_shared<training_bench::FixedTrainingBatches>(batch);
    const auto folder = makeUniqueTempFolder("vorami-training-profile");
    pexora::TrainerOptions trainer;
    trainer.run_folder = folder / "run";
    trainer.max_steps = warm + steps;
    trainer.gradient_clip_val = 5.0;
    trainer.log_every_n_steps = 1000;
    trainer.save_minutes = 1e9;
    trainer.update_threads = workers * threads;
    trainer.ema_decay = 0.999; // as the default configuration keeps one
    pexora::Trainer(trainer).fit(system, data);
    std::filesystem::remove_all(folder);

    const double audio = static_cast<double>(batchSize) * cropSeconds;
    std::printf("%d workers of %d tensor threads (%d allowed CPUs), batch %d x %.2f s: %.1f ms per step (profiled), "
                "%.2f audio s per s\n",
                workers, threads, pexora::allowedCpuCount(), batchSize, cropSeconds, 1e3 * system.seconds / steps,
                audio * steps / system.seconds);
    const auto& tables = bench_profile::tables();
    print("Stages (inclusive, summed over threads)", tables.stages, steps, system.seconds);
    print("Operations (self, summed over threads; a stage's glue in parentheses)", tables.operations, steps,
          system.seconds);
    print("Operations by caller (self, summed over threads)", tables.callers, steps, system.seconds);

    if (const char* corpus = std::getenv("TRAINING_PROFILE_CORPUS"))
    {
        // Batch making alone, on this thread: each augmentation's share, then its operations.
        struct Choice
        {
            const char* name;
            double remix, balance, retune, realism;
        };
        for (const auto& choice :
             { Choice { "as configured", 0.4, 0.5, 0.3, 0.5 }, Choice { "crops only", 0.0, 0.0, 0.0, 0.0 },
               Choice { "remix", 1.0, 0.0, 0.0, 0.0 }, Choice { "balance", 0.0, 1.0, 0.0, 0.0 },
               Choice { "retune", 0.0, 0.0, 1.0, 0.0 }, Choice { "realism", 0.0, 0.0, 0.0, 1.0 } })
        {
            drumtraining::DrumDataOptions dataOptions;
            dataOptions.corpus = corpus;
            dataOptions.batches.batchSize = batchSize;
            dataOptions.batches.frames = frames;
            dataOptions.batches.remixChance = choice.remix;
            dataOptions.batches.balanceChance = choice.balance;
            dataOptions.batches.retuneChance = choice.retune;
            dataOptions.batches.realismChance = choice.realism;
            const auto corpusData = drumtraining::drumTrainerData(dataOptions, frames);
            const bool observed = std::string(choice.name) == "as configured";
            bench_profile::clearTables();
            at::CallbackHandle handle = 0;
            if (observed)
                handle = at::addThreadLocalCallback(bench_profile::operationCallback({ at::RecordScope::FUNCTION }));
            const auto start = Clock::now();
            constexpr int made = 8;
            for (int i = 0; i < made; ++i)
                corpusData.train->batch(1, 0, i);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (observed)
                at::removeCallback(handle);
            std::printf("\nbatch making on one thread (%s): %.1f ms per batch of %d x %.2f s\n", choice.name,
                        1e3 * seconds / made, batchSize, cropSeconds);
            if (observed)
                print("Batch making's operations (self)", bench_profile::tables().operations, made, seconds);
        }
    }
    return 0;
}
