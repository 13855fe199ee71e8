/*
 * Holds what surrounds a stage whatever its batches are: stop signals, clocks, log and console
 * lines, and the restoring and saving of a run. Constructing a session takes over SIGINT and
 * SIGTERM and destroying it gives them back. For a fit, resume comes first, since startGenerators
 * and startAverage depend on its result and on the state it fills.
 */
#include "training/trainer/TrainerSession.h"

#include "models/common/CheckpointLoader.h"

#include <unistd.h>

#include <ATen/CPUGeneratorImpl.h>

#include <iostream>
#include <mutex>
#include <sstream>

namespace pexora
{
namespace
{
// Shared by all sessions of the process. A signal handler may safely write little else than this
// type, so the handler just sets it and the loops poll it.
volatile std::sig_atomic_t stopFlag = 0;
void onStopSignal(int)
{
    stopFlag = 1;
}
}

TrainerSession::TrainerSession(const TrainerOptions& options)
    : settings(options), trainingLog(options.log_folder.empty() ? options.run_folder : options.log_folder),
      display(std::cout, isatty(STDOUT_FILENO) == 1, options.log_every_n_steps), runCheckpoint(options.run_folder),
      started(std::chrono::steady_clock::now()), lastSave(started), lastCount(started)
{
    // Cleared so that a stop raised in an earlier stage does not end this one at once. The former
    // handlers are kept for the destructor.
    stopFlag = 0;
    struct sigaction action
    {
    };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
}

TrainerSession::~TrainerSession()
{
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
}

void TrainerSession::say(const std::string& text)
{
    display.message(text);
    trainingLog.line(text);
}

bool TrainerSession::resume(torch::nn::Module& network, OptimizerSetup& setup, RunState& state)
{
    state = RunState {};
    state.seed = settings.seed;
    if (!runCheckpoint.exists())
        return false;
    // The saved optimiser's rates already include the scheduler's past steps. With a rate of 0.001
    // halved twice, the save holds 0.00025; replaying from there would end at 0.0000625. Putting
    // the fresh 0.001 back first makes the replay end at 0.00025.
    const auto freshRates = learningRates(*setup.optimizer);
    state = runCheckpoint.restore(network, *setup.optimizer);
    setLearningRates(*setup.optimizer, freshRates);
    if (setup.lr_scheduler)
        for (int64_t i = 0; i < state.scheduler_steps; ++i)
            setup.lr_scheduler->scheduler->step();
    std::ostringstream text;
    text << "resuming " << settings.run_folder.string() << " at step " << state.step << ", epoch " << state.epoch
         << " (seed " << state.seed << ")";
    say(text.str());
    return true;
}

std::optional<std::filesystem::path> TrainerSession::loadWeights(torch::nn::Module& network)
{
    // A checkpoint named in the options wins over the run's own weights.
    auto file = settings.checkpoint;
    if (file.empty() && std::filesystem::exists(runCheckpoint.weightsFile()))
        file = runCheckpoint.weightsFile();
    if (file.empty())
        return std::nullopt;
    loadCheckpoint(network, file.string());
    say("weights from " + file.string());
    return file;
}

void TrainerSession::startGenerators(bool resumed, const RunState& state,
                                     const std::function<void(const std::string&)>& restoreData)
{
    if (!resumed)
    {
        torch::manual_seed(stepSeed(state.seed, 0));
        return;
    }
    const auto saved = runCheckpoint.readGenerators();
    if (!saved)
    {
        torch::manual_seed(stepSeed(state.seed, state.step));
        say("no generator state in " + settings.run_folder.string()
            + " (a run of an earlier version): the generators go on from the run's seed and step, as that version's "
              "did");
        return;
    }
    {
        // The generator's mutex guards its state against draws on other threads. It is released
        // before the callback below, which may then use the generator itself.
        auto generator = at::detail::getDefaultCPUGenerator();
        std::lock_guard<std::mutex> lock(generator.mutex());
        generator.set_state(saved->tensor_library);
    }
    restoreData(saved->training_data);
}

GeneratorStates TrainerSession::generatorStates(const std::string& trainingData)
{
    GeneratorStates states;
    auto generator = at::detail::getDefaultCPUGenerator();
    {
        std::lock_guard<std::mutex> lock(generator.mutex());
        states.tensor_library = generator.get_state();
    }
    states.training_data = trainingData;
    return states;
}

std::optional<WeightAverage> TrainerSession::startAverage(torch::nn::Module& network, bool resumed)
{
    if (settings.ema_decay == 0.0)
        return std::nullopt;
    std::optional<WeightAverage> average(std::in_place, network, settings.ema_decay);
    // A resumed run without a saved average keeps the one just built from the network's current
    // weights.
    if (resumed && std::filesystem::exists(runCheckpoint.averageFile()))
        average->load(runCheckpoint.averageFile());
    else if (resumed)
        say("the weights' moving average starts at this step");
    return average;
}

void TrainerSession::save(torch::nn::Module& network, torch::optim::Optimizer& optimizer, RunState& state,
                          const GeneratorStates* generators, const WeightAverage* average)
{
    // Counted before writing, so the saved seconds reach up to this save. The save clock restarts
    // after writing, so a slow write does not eat into the next interval.
    countTime(state);
    runCheckpoint.save(network, optimizer, state, generators, average);
    lastSave = std::chrono::steady_clock::now();
    say("saved step " + std::to_string(state.step));
}

bool TrainerSession::saveDue() const
{
    const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastSave).count() / 60.0;
    return minutes >= settings.save_minutes;
}

void TrainerSession::countTime(RunState& state)
{
    // One reading serves both lines, so no time is lost or counted twice: calls 10 and 25 seconds
    // after the start add 10 and 15.
    const auto now = std::chrono::steady_clock::now();
    state.seconds += std::chrono::duration<double>(now - lastCount).count();
    lastCount = now;
}

double TrainerSession::sessionMinutes() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60.0;
}

bool TrainerSession::stopRequested()
{
    return stopFlag != 0;
}

// Unsigned arithmetic wraps by definition. Each mixing stage can be undone, so for one seed two
// different steps never get the same result.
uint64_t stepSeed(uint64_t seed, int64_t step)
{
    // splitmix64 of the pair: neighbouring steps get unrelated seeds.
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(step) + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
}
