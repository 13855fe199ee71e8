// Trains the default model on the rendered drum corpus, on the CPU, in
// resumable runs: the run folder holds weights, optimiser moments and the step,
// saved every few minutes and at the end.
#include "train/CorpusReader.h"
#include "train/NetworkGrowth.h"
#include "train/RunState.h"
#include "train/ShippedModel.h"
#include "train/StemEnergyLoss.h"
#include "train/TrainingBatches.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <future>
#include <iomanip>
#include <iostream>

namespace fs = std::filesystem;
using namespace drumtraining;

namespace
{
// The type a signal handler may write; volatile makes the training loop read it afresh at each
// pass.
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int)
{
    stopRequested = 1;
}
}

int main(int argc, char** argv)
{
    CLI::App app { "Trains the default drum-separation model on the rendered corpus" };
    std::string configFile = "engine/resources/pexora.yaml";
    std::string corpusFolder;
    std::string runFolder;
    uint64_t seed = 1;
    int threads = 3;
    BatchOptions batchOptions;
    // Zero stands for the chunk length of the configuration, which is known only once that file
    // has been read.
    double cropSeconds = 0.0;
    double learningRate = 5e-4;
    int warmupSteps = 200;
    double clipNorm = 5.0;
    double saveMinutes = 5.0;
    double maxMinutes = 0.0;
    int64_t maxSteps = 0;
    int logEvery = 10;
    std::string growFrom;
    double stemLossWeight = 0.0;
    app.add_option("--config", configFile, "Model configuration (the engine's)")->check(CLI::ExistingFile);
    app.add_option("--corpus", corpusFolder, "Corpus folder made by the corpus tool")
        ->required()
        ->check(CLI::ExistingDirectory);
    app.add_option("--run", runFolder, "Run folder; an existing run is resumed")->required();
    app.add_option("--seed", seed, "Seed of a new run (a resumed run keeps its own)");
    app.add_option("--threads", threads, "Tensor threads")->check(CLI::Range(1, 16));
    app.add_option("--batch", batchOptions.batchSize, "Examples per step")->check(CLI::Range(1, 256));
    app.add_option("--crop-seconds", cropSeconds, "Example length (default: the configured chunk)")
        ->check(CLI::Range(0.0, 30.0));
    app.add_option("--remix", batchOptions.remixChance, "Chance of an example mixed from unrelated stems")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--balance", batchOptions.balanceChance,
                   "Chance of an example with its stems moved halfway to one level")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--retune", batchOptions.retuneChance,
                   "Chance of an example with its stems retuned by up to 3 semitones")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--realism", batchOptions.realismChance,
                   "Chance of an example coloured by EQ, room, saturation, dynamics, placement")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--stem-loss", stemLossWeight,
                   "Weight of the per-stem energy-normalised term (per dB) added to the network's loss")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--lr", learningRate, "Learning rate (also on resume)")->check(CLI::PositiveNumber);
    app.add_option("--warmup", warmupSteps, "Steps of linear warm-up from the first step");
    app.add_option("--clip", clipNorm, "Gradient norm limit")->check(CLI::PositiveNumber);
    app.add_option("--save-minutes", saveMinutes, "Minutes between saves")->check(CLI::PositiveNumber);
    app.add_option("--max-minutes", maxMinutes, "Stop after this many minutes of this session (0: no limit)");
    app.add_option("--max-steps", maxSteps, "Stop at this total step (0: no limit)");
    app.add_option("--log-every", logEvery, "Steps per log line")->check(CLI::PositiveNumber);
    app.add_option("--grow-from", growFrom, "A new run starts from these weights of a shallower network")
        ->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    // From here on an interrupt only sets the flag. The loop finishes its current step and leaves
    // through the final save.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    try
    {
        torch::set_num_threads(threads);
        // Fixes the network's random initial weights. The batches depend on the seed passed to
        // them and on the step instead.
        torch::manual_seed((uint64_t) seed);
        auto shipped = buildShippedModel(configFile);
        auto& model = *shipped.network;
        // Seconds become samples at 44100 Hz, so 2.5 s gives 110250 frames.
        batchOptions.frames = cropSeconds > 0.0 ? (int64_t) (cropSeconds * 44100.0) : shipped.chunkFrames;

        const CorpusReader corpus(fs::path(corpusFolder) / "training");
        RunFolder run(runFolder);
        // The optimiser holds the model's parameter tensors from here on, so restoring or growing
        // below has to change their values in place; replaced tensors would no longer be trained.
        torch::optim::AdamW optimizer(model.parameters(), torch::optim::AdamWOptions(learningRate).weight_decay(1e-4));

        RunProgress progress;
        progress.seed = seed;
        // A saved state wins over --grow-from, so repeating the same command resumes the run
        // instead of growing it again. Restoring also replaces the seed from the command line with
        // the saved one.
        if (run.hasSavedState())
        {
            progress = run.restore(model, optimizer);
            std::cout << "resuming at step " << progress.step << " (" << std::fixed << std::setprecision(0)
                      << progress.seconds / 60.0 << " min trained)\n";
        }
        else if (!growFrom.empty())
        {
            const auto fresh = growFromCheckpoint(model, growFrom);
            std::cout << "grown from " << growFrom << ": " << fresh << " new parameters\n";
        }
        int64_t parameterCount = 0;
        for (const auto& p : model.parameters())
            parameterCount += p.numel();
        std::cout << "parameters: " << parameterCount << ", grooves: " << corpus.size()
                  << ", crop frames: " << batchOptions.frames << "\n"
                  << std::flush;

        // Appends, so a resumed run continues its earlier log. The run folder exists already, as
        // RunFolder's constructor creates it.
        std::ofstream log(run.logFile(), std::ios::app);
        model.train();
        using Clock = std::chrono::steady_clock;
        const auto sessionStart = Clock::now();
        auto lastSave = sessionStart;
        auto lastStepEnd = sessionStart;
        double lossSum = 0.0, waveSum = 0.0, resolutionSum = 0.0, stemSum = 0.0;
        int lossCount = 0;

        // Builds a batch on another thread while the network trains on the one before. Options,
        // seed and step are copied into the task; the corpus is only referenced and must outlive
        // it.
        auto prefetch = [&](int64_t step) {
            return std::async(std::launch::async, [&corpus, batchOptions, seed = progress.seed, step] {
                return makeTrainingBatch(corpus, batchOptions, seed, step);
            });
        };
        // Starts after the restore, because it needs the final seed and step.
        auto nextBatch = prefetch(progress.step);
        while (!stopRequested)
        {
            // Waits for the batch and rethrows here whatever went wrong while building it. The
            // next one starts only afterwards, so one batch at a time is being built.
            const auto batch = nextBatch.get();
            const int64_t step = progress.step;
            nextBatch = prefetch(step + 1);

            // Linear warm-up by total step, so a resumed run continues it. With the defaults, step
            // 0 uses 2.5e-6, step 99 half the rate and step 199 the full 5e-4. The inner maximum
            // avoids dividing by zero when the warm-up is 0.
            const double rate = learningRate * std::min(1.0, (double) (step + 1) / std::max(1, warmupSteps));
            // Set at each step, which also overrides a rate that came back with the restored
            // optimiser.
            for (auto& group : optimizer.param_groups())
                static_cast<torch::optim::AdamWOptions&>(group.options()).lr(rate);

            // Gradients add up across backward calls, so those of the previous step must go first.
            optimizer.zero_grad();
            const auto estimates = model.forward(batch.mixture);
            const auto parts = pexora::roformerLoss(estimates, batch.stems, model.loss_settings);
            // Computed even at weight zero, because the log reports it either way; it joins the
            // gradient only with a positive weight.
            const auto stemTerm = stemEnergyLoss(estimates, batch.stems, batch.mixture);
            const auto total = stemLossWeight > 0.0 ? parts.total + stemLossWeight * stemTerm : parts.total;
            total.backward();
            // Has to stand between backward and step: it scales all gradients together, so with a
            // limit of 5 a total norm of 20 is cut to a quarter, direction kept.
            torch::nn::utils::clip_grad_norm_(model.parameters(), clipNorm);
            optimizer.step();

            const auto now = Clock::now();
            // Measured from the end of one step to the end of the next, so waiting for a batch and
            // a save in between count as training time.
            progress.seconds += std::chrono::duration<double>(now - lastStepEnd).count();
            lastStepEnd = now;
            // Counts finished steps, which makes it the index of the next batch too. A run saved
            // at 500 resumes with batch 500 and repeats none.
            progress.step = step + 1;
            lossSum += total.item<double>();
            stemSum += stemTerm.item<double>();
            waveSum += parts.waveform.item<double>();
            resolutionSum += parts.resolution.item<double>();
            ++lossCount;
            // Goes by the total step while the sums start empty in each session: resumed at 1003
            // with a line every 10 steps, the first line averages 7 steps.
            if (progress.step % logEvery == 0)
            {
                std::ostringstream line;
                line << "step " << progress.step << " minutes " << std::fixed << std::setprecision(1)
                     << progress.seconds / 60.0 << std::setprecision(5) << " loss " << lossSum / lossCount
                     << " waveform " << waveSum / lossCount << " resolution " << resolutionSum / lossCount
                     << " stem-db " << std::setprecision(2) << stemSum / lossCount << " lr " << std::setprecision(6)
                     << rate;
                std::cout << line.str() << "\n" << std::flush;
                log << line.str() << "\n" << std::flush;
                lossSum = waveSum = resolutionSum = stemSum = 0.0;
                lossCount = 0;
            }
            // This session's time only, unlike the saved seconds, so the minute limit starts anew
            // on each resume, whereas the step limit counts the whole run.
            const double sessionMinutes = std::chrono::duration<double>(now - sessionStart).count() / 60.0;
            const bool done =
                (maxSteps > 0 && progress.step >= maxSteps) || (maxMinutes > 0.0 && sessionMinutes >= maxMinutes);
            if (done || std::chrono::duration<double>(now - lastSave).count() >= saveMinutes * 60.0)
            {
                run.save(model, optimizer, progress);
                lastSave = Clock::now();
                std::cout << "saved step " << progress.step << "\n" << std::flush;
            }
            if (done)
                break;
        }
        // The batch in preparation isn't needed any more; a resumed run builds it again from seed
        // and step.
        nextBatch.wait();
        // Covers the exit by signal, where steps since the last timed save would otherwise be
        // lost.
        run.save(model, optimizer, progress);
        std::cout << "saved step " << progress.step << "\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
