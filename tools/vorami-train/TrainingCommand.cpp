/*
 * Carries out the training program's commands: running a stage, plotting a run, checking the fader
 * and starting local ranks. For a stage, runStage loads the configuration, lays the command line
 * over it, settles the thread counts and passes the result to runBandit or runRoformer, which
 * build the system, the data and the Trainer in turn. launchLocalRanks sits outside that path: it
 * starts this program once per rank, and each of those processes goes through runStage by itself.
 * Unusable settings are reported by exceptions, which the caller turns into an error message.
 */
#include "TrainingCommand.h"

#include "CurvePlot.h"
#include "RunCurves.h"

#include "models/common/ComputeThreads.h"
#include "models/common/ModelOptionReader.h"
#include "service/AudioFiles.h"
#include "training/audio/Faders.h"
#include "training/bandit/BanditTrainingSystem.h"
#include "training/bandit/LoaderSources.h"
#include "training/trainer/Trainer.h"
#include "training/trainer/TrainingThreads.h"
#include "train/DrumCorpusData.h"
#include "train/RoformerTrainingSystem.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

// The environment handed on to the started ranks; POSIX leaves its declaration to the program.
extern char** environ;

namespace vorami_train
{
using namespace pexora;

// Later sources win: the built-in defaults, then the configuration, then the command line.
TrainerOptions trainerOptions(const YAML::Node& config, const CommandOptions& command)
{
    TrainerOptions options;
    // Without a trainer section the reader gets an empty node, and the defaults stand.
    ModelOptionReader reader(config["trainer"] ? config["trainer"] : YAML::Node(), "trainer");
    reader.read("max_steps", options.max_steps);
    reader.read("max_epochs", options.max_epochs);
    reader.read("max_minutes", options.max_minutes);
    reader.read("save_minutes", options.save_minutes);
    reader.read("gradient_clip_val", options.gradient_clip_val);
    reader.read("val_check_interval", options.val_check_interval);
    reader.read("limit_val_batches", options.limit_val_batches);
    reader.read("log_every_n_steps", options.log_every_n_steps);
    reader.read("ema_decay", options.ema_decay);
    reader.finish();
    // Written as a negated range so that a NaN, which fails every comparison, is refused too.
    if (options.ema_decay != 0.0 && !(options.ema_decay > 0.0 && options.ema_decay < 1.0))
        throw std::invalid_argument("trainer: ema_decay must be 0 (no average) or above 0 and below 1");
    if (config["seed"])
        options.seed = config["seed"].as<uint64_t>();
    options.run_folder = command.run;
    options.checkpoint = command.checkpoint;
    // Tests whether the option was given, not its value, so --max-steps 0 also overrides the
    // configuration.
    if (command.max_steps)
        options.max_steps = *command.max_steps;
    if (command.max_minutes)
        options.max_minutes = *command.max_minutes;
    if (command.seed)
        options.seed = *command.seed;
    return options;
}

namespace
{
std::shared_ptr<DataModule> configuredData(const YAML::Node& config, uint64_t seed)
{
    if (!config["data"])
        throw std::invalid_argument("the configuration has no 'data' section");
    // YAML nodes share their content when copied. Without the clone, removing the corpus and
    // setting the seed would change the caller's configuration.
    auto section = YAML::Clone(config["data"]);
    const auto corpus = section["corpus"] ? section["corpus"].as<std::string>() : std::string();
    section.remove("corpus");
    // The run's seed draws the batches unless the data module sets its own.
    if (!section["data_module_options"] || !section["data_module_options"]["seed"])
        section["data_module_options"]["seed"] = seed;
    return dataModuleFromSection(corpus, section);
}

int runBandit(const YAML::Node& config, const CommandOptions& command, const TrainerOptions& options)
{
    // A new run's initial weights follow its seed (a resumed run loads its own).
    torch::manual_seed(options.seed);
    BanditTrainingSystem system(config);
    // Kept in a local of its own, so the module outlives the data made from it.
    const auto dataModule = configuredData(config, options.seed);
    const auto data = trainerData(*dataModule);
    Trainer trainer(options);
    if (command.stage == "fit")
        trainer.fit(system, data);
    else if (command.stage == "validate")
        trainer.validate(system, data);
    else if (command.stage == "test")
        trainer.test(system, data);
    else
    {
        // Set before predict runs; the default lies inside the run folder.
        system.set_predict_output_path(command.output.empty() ? command.run / "predictions" : command.output);
        trainer.predict(system, data);
    }
    return 0;
}

// Takes the options by value because it adjusts them: the clipping default, which yields to any
// value in the configuration, even 0, and the data-parallel group. Both must be in place before
// the Trainer is made from them.
int runRoformer(const YAML::Node& config, const CommandOptions& command, TrainerOptions options)
{
    using namespace drumtraining;
    if (command.stage == "predict")
        throw std::invalid_argument("the roformer system has no predict stage (test scores a checkpoint; "
                                    "vorami-separate separates audio)");
    // Each section checks its own keys; a misspelled section would be skipped
    // whole and its settings silently left at their defaults.
    if (config.IsMap())
    {
        pexora::ModelOptionReader sections(config, "the training configuration");
        // A new top-level section has to be added to this list as well, or configurations that use
        // it are refused.
        for (const char* name : { "system", "seed", "trainer", "model", "optimizer", "loss", "data" })
            sections.accept(name);
        sections.finish();
    }
    // The network's gradients are clipped at norm 5 unless the trainer section says otherwise.
    if (!config["trainer"] || !config["trainer"]["gradient_clip_val"])
        options.gradient_clip_val = 5.0;
    // A new run's initial weights follow its seed (a resumed run loads its own).
    torch::manual_seed(options.seed);
    auto systemOptions = RoformerSystemOptions::fromConfig(config);
    // Already settled by runStage, which replaces an unset count with at least one worker.
    systemOptions.workers = command.workers;
    RoformerTrainingSystem system(systemOptions);
    auto dataOptions = DrumDataOptions::fromSection(config["data"]);
    // The test stage scores the corpus alone: no generator's sources to load.
    if (command.stage == "test")
        dataOptions.generator.reset();
    // The system is built first because the length of the examples comes from it.
    const auto data = drumTrainerData(dataOptions, system.chunkFrames());
    if (command.world_size > 1)
    {
        if (command.stage != "fit")
            throw std::invalid_argument("only fit runs over several processes");
        DataParallelOptions parallel;
        parallel.world_size = command.world_size;
        parallel.rank = command.rank;
        parallel.master = command.master;
        parallel.rendezvous_file = command.rendezvous;
        // Made before the Trainer, which receives the group with its options. A rank that does not
        // write the run logs to a folder of its own, ranks/3 for rank 3.
        options.parallel = std::make_shared<DataParallelGroup>(parallel);
        if (!options.parallel->writes())
            options.log_folder = options.run_folder / "ranks" / std::to_string(command.rank);
    }
    Trainer trainer(options);
    if (command.stage == "test")
    {
        // Checked before any scoring, for the same reason as the validation split below.
        requireTestSplit(dataOptions);
        trainer.test(system, data);
        return 0;
    }
    // Validation without its split would score nothing and read as a success.
    if ((command.stage == "validate" || options.val_check_interval > 0) && data.val.empty())
        throw std::invalid_argument("data: no validation split folder at "
                                    + (dataOptions.corpus / dataOptions.val_split).string());
    if (command.stage == "validate")
    {
        trainer.validate(system, data);
        return 0;
    }
    // Read back from libtorch rather than from the options, so the message also holds when no
    // count was set.
    const int tensorThreads = torch::get_num_threads();
    std::cout << "training on " << command.workers << (command.workers == 1 ? " worker" : " workers") << " of "
              << (tensorThreads == 1 ? std::string("one tensor thread")
                                     : std::to_string(tensorThreads) + " tensor threads")
              << ", " << options.batch_threads << " batch threads, at nice " << getpriority(PRIO_PROCESS, 0) << "\n"
              << std::flush;
    // Only a run folder without a checkpoint is grown, so resuming never repeats it. In a
    // data-parallel fit only the writing rank does this.
    if (!RunCheckpoint(options.run_folder).exists() && (!options.parallel || options.parallel->writes()))
        if (const auto fresh = system.grow())
            std::cout << "grown from " << system.options().grow_from.string() << ": " << *fresh << " new parameters\n";
    trainer.fit(system, data);
    return 0;
}
}

int defaultWorkers(int allowedCpus, int localProcesses)
{
    // 16 CPUs give 14 workers to one process and 14 / 4 = 3 to each of four. With two CPUs or
    // fewer the result is still 1, and the inner maximum keeps the divisor from being zero.
    return std::max(1, (allowedCpus - 2) / std::max(1, localProcesses));
}

void yieldToInteractiveWork()
{
    constexpr int niceness = 10;
    // getpriority may return -1 as a valid priority, so only errno, cleared beforehand, tells a
    // failure from a result.
    errno = 0;
    // The priority is only ever lowered: a process already at nice 10 or above stays as it is.
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && current < niceness)
        setpriority(PRIO_PROCESS, 0, niceness);
}

int runStage(const CommandOptions& given)
{
    const auto config = loadTrainingConfig(given.config);
    // A copy, because the worker count and the thread settings are filled in below.
    auto command = given;
    auto options = trainerOptions(config, command);
    const auto system = config["system"] ? config["system"].as<std::string>() : std::string("bandit");
    if (system != "bandit" && system != "roformer")
        throw std::invalid_argument("unknown system '" + system + "' (bandit, roformer)");
    if (system == "bandit" && command.world_size > 1)
        throw std::invalid_argument("the bandit system trains in one process (no --world-size)");
    if (system == "bandit" && command.workers > 1)
        throw std::invalid_argument("the bandit system runs its steps on the tensor threads (--threads), not on "
                                    "--workers");
    // Done before the thread counts are set and any training starts, since new threads inherit the
    // niceness of the thread that creates them.
    if (command.stage == "fit")
        yieldToInteractiveWork();
    // A fit the command line sizes no further takes all the CPUs but two:
    // the roformer system as workers of one tensor thread each (its
    // validation too), the bandit system as tensor threads; the processes of
    // a data-parallel fit that meet at a file share this host's. --threads
    // alone keeps one worker.
    const int localProcesses = command.rendezvous.empty() ? 1 : command.world_size;
    // With 16 CPUs a roformer fit gets 14 workers and a bandit fit 14 tensor threads; two
    // processes that meet at a file get 7 each. Processes that meet through --master count as one
    // per host here.
    const int spare = defaultWorkers(pexora::allowedCpuCount(), localProcesses);
    const bool splitsOverWorkers = command.stage == "fit" || command.stage == "validate";
    // For instance, --threads 4 alone gives one worker with four tensor threads. The test stage
    // also keeps to one worker unless --workers is given.
    if (system == "roformer" && command.workers == 0)
        command.workers = command.threads > 0 || !splitsOverWorkers ? 1 : spare;
    int tensorThreads = command.threads;
    // Several workers with many tensor threads each would compete for the same CPUs, so each gets
    // one unless --threads asks for more. This covers validation too.
    if (tensorThreads == 0 && system == "roformer" && command.workers > 1)
        tensorThreads = 1;
    if (tensorThreads == 0 && command.stage == "fit")
        tensorThreads = system == "roformer" ? 1 : spare;
    // Zero at this point means that nothing asked for a count, and libtorch keeps its own.
    if (tensorThreads > 0)
        pexora::setTrainingThreads(tensorThreads);
    if (system == "roformer")
        options.update_threads = command.workers * std::max(1, tensorThreads);
    if (command.batch_threads > 0)
        options.batch_threads = command.batch_threads;
    if (command.ema)
    {
        if (command.stage == "fit")
            throw std::invalid_argument("--ema chooses the weights to evaluate; fit keeps the average with the "
                                        "trainer's ema_decay");
        if (!command.checkpoint.empty())
            throw std::invalid_argument("--ema and --checkpoint both name the weights: give one");
        // Takes the place of the checkpoint path from trainerOptions, which is empty here because
        // of the test above.
        options.checkpoint = RunCheckpoint(options.run_folder).averageFile();
        if (!std::filesystem::exists(options.checkpoint))
            throw std::invalid_argument("no weight average in " + options.run_folder.string()
                                        + " (a run keeps one with the trainer's ema_decay)");
    }
    if (system == "bandit")
        return runBandit(config, command, options);
    return runRoformer(config, command, options);
}

// Errors from reading or drawing pass through to the caller. Skipped lines are only a warning,
// printed after the image has been written.
std::filesystem::path plotRun(const std::filesystem::path& run)
{
    const auto curves = readRunCurves(run / "metrics.jsonl");
    const auto file = run / "curves.png";
    drawCurves(curves, run.filename().string(), file);
    if (curves.unreadable > 0)
        std::cerr << curves.unreadable << " lines of " << (run / "metrics.jsonl").string()
                  << " are no record and were left out\n";
    return file;
}

int checkFader(const std::filesystem::path& audio)
{
    const auto data = readAudioFile(audio);
    OverlapAddFader fader("hann", 2.0, 1.0, data.sampleRate, 16);
    // readAudioFile gives channels by samples; the fader is handed a batch, here of one.
    const auto input = data.samples.unsqueeze(0);
    const auto output = fader(input, [](const torch::Tensor& chunks) { return NamedTensors { { "audio", chunks } }; });
    // The size is tested first because front() needs an entry. A sample of 0.5 may then differ by
    // 1e-6 + 0.5 * 1e-5 = 6e-6.
    const bool close = output.size() == 1 && torch::allclose(output.front().second, input, 1e-5, 1e-6);
    std::cout << "identity through the overlap-add fader: " << (close ? "close" : "NOT close") << " ("
              << data.samples.size(0) << " channels, " << data.samples.size(1) << " samples at " << data.sampleRate
              << " Hz)\n";
    return close ? 0 : 1;
}

namespace
{
// The handler only stores the number, as little else is allowed inside a signal handler; the
// waiting loop in launchLocalRanks passes it on to the ranks.
volatile std::sig_atomic_t forwardedSignal = 0;
void rememberSignal(int signal)
{
    forwardedSignal = signal;
}
}

int launchLocalRanks(int processes, const std::filesystem::path& run, const std::vector<std::string>& arguments)
{
    if (processes < 2 || processes > 256)
        throw std::invalid_argument("--processes must be 2 to 256");
    std::filesystem::create_directories(run / "ranks");
    // The process id keeps two launches on the same run from meeting at one file. Since ids are
    // reused, a file left under this name is removed first.
    const auto rendezvous = run / "ranks" / ("rendezvous-" + std::to_string(getpid()));
    std::filesystem::remove(rendezvous);

    struct sigaction action
    {
    };
    // The structure starts zeroed, so SA_RESTART is not set: a signal makes waitpid return with
    // EINTR, and that is what lets the loop below forward it.
    action.sa_handler = rememberSignal;
    sigemptyset(&action.sa_mask);
    // The earlier handlers, put back once the ranks have ended.
    struct sigaction previous[3];
    const int signals[] = { SIGINT, SIGTERM, SIGHUP };
    for (int i = 0; i < 3; ++i)
        sigaction(signals[i], &action, &previous[i]);

    std::vector<pid_t> children;
    int status = 0;
    // Stops at the first rank that cannot be started, as the group would never be complete.
    for (int rank = 0; rank < processes && status == 0; ++rank)
    {
        // The link leads to the running program itself, so the ranks use the same executable
        // whatever the search path or working folder.
        std::vector<std::string> words { "/proc/self/exe" };
        words.insert(words.end(), arguments.begin(), arguments.end());
        // Rank 2 of 4, for example, gets --world-size 4 --rank 2 --rendezvous and the file, after
        // the user's own words.
        for (const auto& word : { std::string("--world-size"), std::to_string(processes), std::string("--rank"),
                                  std::to_string(rank), std::string("--rendezvous"), rendezvous.string() })
            words.push_back(word);
        // These pointers lead into words, which must not change until the process has been
        // started.
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // Rank 0 speaks on this terminal; the others into their log folders.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const auto output = run / "ranks" / (std::to_string(rank) + ".out");
        if (rank > 0)
        {
            // Opened for appending, so the output of earlier launches of the run is kept.
            posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                             0644);
            // Comes after the redirection of the standard output, so that errors land in the same
            // file.
            posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        }
        pid_t pid = -1;
        // posix_spawn returns the error number itself, so the message below uses that and not
        // errno.
        const int failed = posix_spawn(&pid, "/proc/self/exe", &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (failed != 0)
        {
            std::cerr << "error: cannot start rank " << rank << ": " << std::strerror(failed) << "\n";
            status = 1;
        }
        else
            children.push_back(pid);
    }
    // A rank that could not start leaves the others waiting for it: stop them.
    if (status != 0)
        for (const auto pid : children)
            kill(pid, SIGTERM);
    std::size_t running = children.size();
    while (running > 0)
    {
        int childStatus = 0;
        const pid_t pid = waitpid(-1, &childStatus, 0);
        if (pid < 0)
        {
            // Any error but an interruption, such as having no children left, ends the waiting.
            if (errno != EINTR)
                break;
            if (const int signal = forwardedSignal; signal != 0)
            {
                // Cleared before forwarding, so that one signal is sent to the ranks once.
                forwardedSignal = 0;
                for (const auto child : children)
                    kill(child, signal);
            }
            continue;
        }
        --running;
        // Follows the shell's convention for a process ended by a signal: SIGTERM, number 15,
        // gives 143.
        const int code = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 128 + WTERMSIG(childStatus);
        // Only the first failure sets the status. The ranks stopped because of it end with codes
        // of their own, which must not hide the cause.
        if (code != 0 && status == 0)
        {
            status = code;
            // The others would wait for the lost rank until their time-out.
            for (const auto child : children)
                if (child != pid)
                    kill(child, SIGTERM);
        }
    }
    for (int i = 0; i < 3; ++i)
        sigaction(signals[i], &previous[i], nullptr);
    std::filesystem::remove(rendezvous);
    return status;
}
}
