// vorami-train: trains, validates, tests and predicts with the configured
// training system; the same command resumes a run from its folder.
#include "TrainingCommand.h"
#include "training/trainer/HalfPrecisionWeights.h"

#include <CLI/CLI.hpp>

#include <iostream>

// Parses the command line and hands the chosen subcommand to its function, whose result becomes
// the exit code where it returns one. The four stage subcommands fill one shared CommandOptions,
// and a callback notes which of them was given; the plot, check-fader and half subcommands keep
// their own variables and are told apart by parsed(). A fit with --processes does not train here
// but starts this program again once per rank. Exceptions from any of these paths end in one error
// line and exit code 1.
int main(int argc, char** argv)
{
    CLI::App app { "Trains, validates, tests and predicts with a training configuration" };
    // Exactly one subcommand is needed, which is why the stages can share their option variables.
    app.require_subcommand(1);
    vorami_train::CommandOptions command;
    int processes = 0;
    // Every stage accepts the same options; combinations that make no sense for a stage are
    // refused later, here or in runStage and the functions it calls.
    for (const char* stage : { "fit", "validate", "test", "predict" })
    {
        auto* sub = app.add_subcommand(stage, std::string("Runs the ") + stage + " stage");
        sub->add_option("--config", command.config, "Training configuration (YAML)")
            ->required()
            ->check(CLI::ExistingFile);
        sub->add_option("--run", command.run, "Run folder: logs and checkpoint; a fit resumes the run it holds")
            ->required();
        sub->add_option("--checkpoint", command.checkpoint, "Weights for validate, test, predict (default: the run's)")
            ->check(CLI::ExistingFile);
        sub->add_option("--output", command.output, "Prediction folder (default: <run>/predictions)");
        sub->add_option("--max-steps", command.max_steps, "Stop at this total step")->check(CLI::NonNegativeNumber);
        sub->add_option("--max-minutes", command.max_minutes, "Stop after this many minutes of this session")
            ->check(CLI::NonNegativeNumber);
        sub->add_option("--seed", command.seed, "Seed of a new run (a resumed run keeps its own)");
        sub->add_option("--threads", command.threads,
                        "Tensor threads (of each worker; default for fit: one per worker, or all CPUs but two for "
                        "the bandit system; else libtorch's)")
            ->check(CLI::Range(1, 64));
        sub->add_option("--workers", command.workers,
                        "Threads a roformer training step's examples (and its validation grooves) are split over, "
                        "one tensor thread each unless --threads says otherwise (default for fit: all CPUs but "
                        "two; with --threads alone: one)")
            ->check(CLI::Range(1, 64));
        sub->add_option("--batch-threads", command.batch_threads,
                        "Threads making training batches ahead of the steps (default: 2)")
            ->check(CLI::Range(1, 16));
        sub->add_flag("--ema", command.ema, "Validate, test or predict with the run's weight average (ema.ckpt)");
        sub->add_option("--world-size", command.world_size,
                        "Processes of a data-parallel fit, on this host or several (default 1)")
            ->check(CLI::Range(1, 1024));
        sub->add_option("--rank", command.rank, "This process's rank in the data-parallel fit (0 writes the run)")
            ->check(CLI::Range(0, 1023));
        sub->add_option("--master", command.master, "ADDR:PORT where rank 0 meets the others (trusted network only)");
        sub->add_option("--rendezvous", command.rendezvous, "A file where processes on one host meet instead");
        sub->add_option("--processes", processes, "Starts this many local processes of one data-parallel fit")
            ->check(CLI::Range(2, 256));
        // Runs during parsing. The stage is captured by value because the loop variable is gone by
        // then; it points to a string literal, which stays valid.
        sub->callback([&command, stage] { command.stage = stage; });
    }
    std::filesystem::path plotted;
    auto* plot = app.add_subcommand("plot", "Draws a run's loss and per-stem validation curves into RUN/curves.png");
    plot->add_option("RUN", plotted, "Run folder")->required()->check(CLI::ExistingDirectory);
    std::filesystem::path audio;
    auto* check =
        app.add_subcommand("check-fader", "Checks that an identity model passes the overlap-add fader unchanged");
    check->add_option("AUDIO", audio, "An audio file")->required()->check(CLI::ExistingFile);
    std::filesystem::path halfInput, halfOutput;
    auto* half = app.add_subcommand("half", "Writes a copy of a checkpoint with its floating tensors as 16-bit floats");
    half->add_option("CHECKPOINT", halfInput, "The checkpoint to copy")->required()->check(CLI::ExistingFile);
    half->add_option("OUTPUT", halfOutput, "The copy (written whole or not at all; never over the input)")->required();
    // Returns from main itself on a parse error or a request for help, so the code below sees only
    // a complete command line.
    CLI11_PARSE(app, argc, argv);
    try
    {
        // The result is the exit code: 0 when the audio comes through close to unchanged, 1 when
        // not.
        if (check->parsed())
            return vorami_train::checkFader(audio);
        if (half->parsed())
        {
            const auto copy = pexora::writeHalfPrecisionCheckpoint(halfInput, halfOutput);
            std::cout << "wrote " << halfOutput.string() << ": " << copy.half << " tensors as 16-bit floats, "
                      << copy.kept << " of other types as they were\n";
            return 0;
        }
        if (plot->parsed())
        {
            std::cout << "wrote " << vorami_train::plotRun(plotted).string() << "\n";
            return 0;
        }
        // Zero means that the option was not given, as its own range starts at 2.
        if (processes > 0)
        {
            // The launcher sets world size and rank for each process it starts, so a world size
            // above 1 from the user would contradict it.
            if (command.stage != "fit" || command.world_size > 1)
                throw std::invalid_argument("--processes starts a fit of its own (no --world-size, --rank)");
            // The words for the started processes: everything after the program name except
            // --processes, which would make each of them launch further ranks. From fit --run r
            // --processes 4 --config c remains fit --run r --config c.
            std::vector<std::string> arguments;
            for (int i = 1; i < argc; ++i)
            {
                const std::string word = argv[i];
                // The option comes in two spellings: with the value as the next word, which is
                // skipped too, or joined by an equals sign as a single word.
                if (word == "--processes")
                    ++i;
                else if (word.rfind("--processes=", 0) != 0)
                    arguments.push_back(word);
            }
            // Waits for all the ranks that were started and returns 0 only if each of them
            // succeeded.
            return vorami_train::launchLocalRanks(processes, command.run, arguments);
        }
        return vorami_train::runStage(command);
    }
    catch (const std::exception& e)
    {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
