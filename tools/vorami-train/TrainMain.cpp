// vorami-train: trains, validates, tests and predicts with the configured
// training system; the same command resumes a run from its folder.
#include "TrainingCommand.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv)
{
    CLI::App app { "Trains, validates, tests and predicts with a training configuration" };
    app.require_subcommand(1);
    vorami_train::CommandOptions command;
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
        sub->add_option("--threads", command.threads, "Tensor threads (default: libtorch's)")->check(CLI::Range(1, 64));
        sub->add_option("--workers", command.workers,
                        "Threads a roformer training step's examples are split over, one tensor thread each "
                        "unless --threads says otherwise")
            ->check(CLI::Range(1, 64));
        sub->callback([&command, stage] { command.stage = stage; });
    }
    std::filesystem::path audio;
    auto* check =
        app.add_subcommand("check-fader", "Checks that an identity model passes the overlap-add fader unchanged");
    check->add_option("AUDIO", audio, "An audio file")->required()->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);
    try
    {
        if (check->parsed())
            return vorami_train::checkFader(audio);
        return vorami_train::runStage(command);
    }
    catch (const std::exception& e)
    {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
