#include "TrainingCommand.h"

#include "models/common/ModelOptionReader.h"
#include "service/AudioFiles.h"
#include "training/audio/Faders.h"
#include "training/bandit/BanditTrainingSystem.h"
#include "training/bandit/LoaderSources.h"
#include "training/trainer/Trainer.h"
#include "train/DrumCorpusData.h"
#include "train/RoformerTrainingSystem.h"

#include <iostream>

namespace vorami_train
{
using namespace pexora;

TrainerOptions trainerOptions(const YAML::Node& config, const CommandOptions& command)
{
    TrainerOptions options;
    ModelOptionReader reader(config["trainer"] ? config["trainer"] : YAML::Node(), "trainer");
    reader.read("max_steps", options.max_steps);
    reader.read("max_epochs", options.max_epochs);
    reader.read("max_minutes", options.max_minutes);
    reader.read("save_minutes", options.save_minutes);
    reader.read("gradient_clip_val", options.gradient_clip_val);
    reader.read("val_check_interval", options.val_check_interval);
    reader.read("limit_val_batches", options.limit_val_batches);
    reader.read("log_every_n_steps", options.log_every_n_steps);
    reader.finish();
    if (config["seed"])
        options.seed = config["seed"].as<uint64_t>();
    options.run_folder = command.run;
    options.checkpoint = command.checkpoint;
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
        system.set_predict_output_path(command.output.empty() ? command.run / "predictions" : command.output);
        trainer.predict(system, data);
    }
    return 0;
}

int runRoformer(const YAML::Node& config, const CommandOptions& command, TrainerOptions options)
{
    using namespace drumtraining;
    if (command.stage == "validate" || command.stage == "predict")
        throw std::invalid_argument("the roformer system has no " + command.stage
                                    + " stage (test scores a checkpoint; vorami-separate separates audio)");
    // Each section checks its own keys; a misspelled section would be skipped
    // whole and its settings silently left at their defaults.
    if (config.IsMap())
    {
        pexora::ModelOptionReader sections(config, "the training configuration");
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
    systemOptions.workers = command.workers;
    RoformerTrainingSystem system(systemOptions);
    const auto dataOptions = DrumDataOptions::fromSection(config["data"]);
    const auto data = drumTrainerData(dataOptions, system.chunkFrames());
    Trainer trainer(options);
    if (command.stage == "test")
    {
        requireTestSplit(dataOptions);
        trainer.test(system, data);
        return 0;
    }
    if (!RunCheckpoint(options.run_folder).exists())
        if (const auto fresh = system.grow())
            std::cout << "grown from " << system.options().grow_from.string() << ": " << *fresh << " new parameters\n";
    trainer.fit(system, data);
    return 0;
}
}

int runStage(const CommandOptions& command)
{
    const auto config = loadTrainingConfig(command.config);
    auto options = trainerOptions(config, command);
    if (command.threads > 0)
        torch::set_num_threads(command.threads);
    else if (command.workers > 1)
        torch::set_num_threads(1);
    const auto system = config["system"] ? config["system"].as<std::string>() : std::string("bandit");
    if (system == "bandit")
    {
        if (command.workers > 1)
            throw std::invalid_argument("the bandit system runs its steps on the tensor threads (--threads), not on "
                                        "--workers");
        return runBandit(config, command, options);
    }
    if (system == "roformer")
        return runRoformer(config, command, options);
    throw std::invalid_argument("unknown system '" + system + "' (bandit, roformer)");
}

int checkFader(const std::filesystem::path& audio)
{
    const auto data = readAudioFile(audio);
    OverlapAddFader fader("hann", 2.0, 1.0, data.sampleRate, 16);
    const auto input = data.samples.unsqueeze(0);
    const auto output = fader(input, [](const torch::Tensor& chunks) { return NamedTensors { { "audio", chunks } }; });
    const bool close = output.size() == 1 && torch::allclose(output.front().second, input, 1e-5, 1e-6);
    std::cout << "identity through the overlap-add fader: " << (close ? "close" : "NOT close") << " ("
              << data.samples.size(0) << " channels, " << data.samples.size(1) << " samples at " << data.sampleRate
              << " Hz)\n";
    return close ? 0 : 1;
}
}
