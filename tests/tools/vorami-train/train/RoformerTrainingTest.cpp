#include "FixtureCorpus.h"

#include "common/TestSandbox.h"
#include "models/common/CheckpointLoader.h"
#include "models/roformer/RoformerLoss.h"
#include "service/ModelFactory.h"
#include "train/DrumCorpusData.h"
#include "train/RoformerTrainingSystem.h"
#include "train/StemEnergyLoss.h"
#include "training/trainer/Trainer.h"
#include "training/trainer/WeightFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace drumtraining;
namespace fs = std::filesystem;

namespace
{
// A band-split RoFormer small enough for a few CPU steps in a test.
const char* const tinyModel = R"(audio:
  chunk_size: 16384
  num_channels: 2
  sample_rate: 44100
model:
  width: 16
  group_count: 1
  is_stereo: true
  stem_count: 7
  time_depth: 1
  band_depth: 1
  linear_depth: 0
  band_widths: [8, 8, 8, 8, 16, 16, 32, 32, 64, 65]
  head_width: 8
  head_count: 2
  attention_dropout: 0.0
  feedforward_dropout: 0.0
  use_flash: true
  fft_size: 512
  hop_size: 128
  window_length: 512
  normalize_transform: false
  mask_depth: 1
  mask_expansion: 1
  resolution_loss_weight: 1.0
  loss_window_sizes: [512, 256]
  loss_hop_size: 128
  loss_normalize_transform: false
  loss_window_function: hann
  checkpoint_activations: false
  dense_skips: false
training:
  instruments: [kick, snare, hh, toms, ride, crash, other]
  target_instrument: null
  use_amp: true
inference:
  batch_size: 2
  num_overlap: 2
)";

constexpr uint64_t runSeed = 11;
constexpr double runLearningRate = 2e-3;
constexpr int64_t runWarmupSteps = 3;
constexpr double stemLossWeight = 0.05;

fs::path tinyModelConfig()
{
    static const fs::path file = [] {
        const auto path = testing_sandbox::makeTempFolder("tiny-roformer") / "tiny.yaml";
        std::ofstream(path) << tinyModel;
        return path;
    }();
    return file;
}

RoformerSystemOptions systemOptions()
{
    RoformerSystemOptions options;
    options.model_config = tinyModelConfig();
    options.lr = runLearningRate;
    options.warmup_steps = runWarmupSteps;
    options.stem_loss = stemLossWeight;
    return options;
}

DrumDataOptions dataOptions()
{
    DrumDataOptions options;
    options.corpus = fixtureCorpus();
    options.batches.batchSize = 2;
    options.batches.frames = 6000;
    options.batches.remixChance = 0.5;
    options.batches.balanceChance = 0.5;
    options.batches.retuneChance = 0.5;
    options.batches.realismChance = 0.5;
    return options;
}

pexora::TrainerOptions trainerOptions(const fs::path& run, int64_t maxSteps)
{
    pexora::TrainerOptions options;
    options.run_folder = run;
    options.seed = runSeed;
    options.max_steps = maxSteps;
    options.gradient_clip_val = 5.0;
    return options;
}

// Fits a fresh system (initial weights from `initSeed`) in `run` up to `maxSteps`.
std::unique_ptr<RoformerTrainingSystem> fitTo(const fs::path& run, int64_t maxSteps, uint64_t initSeed = runSeed,
                                              int workers = 1, int batchSize = 2)
{
    torch::set_num_threads(2);
    torch::manual_seed(initSeed);
    auto options = systemOptions();
    options.workers = workers;
    auto system = std::make_unique<RoformerTrainingSystem>(options);
    auto data = dataOptions();
    data.batches.batchSize = batchSize;
    pexora::Trainer(trainerOptions(run, maxSteps)).fit(*system, drumTrainerData(data, system->chunkFrames()));
    return system;
}

void expectSameWeights(torch::nn::Module& a, torch::nn::Module& b)
{
    const auto other = b.named_parameters();
    std::string differing;
    for (const auto& item : a.named_parameters())
        if (!torch::equal(item.value(), other[item.key()]))
            differing += " " + item.key();
    EXPECT_TRUE(differing.empty()) << "differing:" << differing;
}

// What the former training tool did for one step: the warm-up rate set by
// hand, the network's loss plus the per-stem term, clipping at 5, AdamW.
void formerToolStep(pexora::BsRoformerModel& model, torch::optim::AdamW& optimizer, const TrainingBatch& batch,
                    int64_t step)
{
    const double learningRate = runLearningRate * std::min(1.0, static_cast<double>(step + 1) / runWarmupSteps);
    for (auto& group : optimizer.param_groups())
        static_cast<torch::optim::AdamWOptions&>(group.options()).lr(learningRate);
    optimizer.zero_grad();
    const auto estimates = model.forward(batch.mixture);
    const auto parts = pexora::roformerLoss(estimates, batch.stems, model.loss_settings);
    const auto total = parts.total + stemLossWeight * stemEnergyLoss(estimates, batch.stems, batch.mixture);
    total.backward();
    torch::nn::utils::clip_grad_norm_(model.parameters(), 5.0);
    optimizer.step();
}

int runCommand(const std::string& arguments, const fs::path& output)
{
    const auto line = std::string(VORAMI_TRAIN_COMMAND) + " " + arguments + " > '" + output.string() + "' 2>&1";
    return std::system(line.c_str());
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}

TEST(RoformerTraining, StoppedAndResumedRunEqualsUninterruptedAndItsWeightsLoadInTheEngine)
{
    const auto root = testing_sandbox::makeTempFolder("roformer-runs");
    const auto whole = fitTo(root / "whole", 4);
    fitTo(root / "split", 2);
    // Other initial weights: the resumed run must take the saved ones.
    const auto resumed = fitTo(root / "split", 4, runSeed + 1);
    expectSameWeights(whole->network(), resumed->network());
    EXPECT_EQ(pexora::RunCheckpoint(root / "split").readState().step, 4);

    // The engine builds the network from the model configuration and loads the run's weights strictly.
    const auto text = readText(tinyModelConfig());
    const auto [network, config] = pexora::get_model_from_config(
        pexora::model_types::bsRoformer, pexora::loadSeparationConfig(text, pexora::model_types::bsRoformer));
    ASSERT_TRUE(network);
    pexora::loadStateDict(*network, pexora::readCheckpoint((root / "split" / "weights.ckpt").string()));
    network->eval();
    resumed->eval();
    torch::NoGradGuard noGradient;
    const auto mixture = torch::randn({ 1, 2, 16384 }) * 0.1;
    auto& trained = dynamic_cast<pexora::BsRoformerModel&>(resumed->network());
    EXPECT_TRUE(torch::equal(network->separate(mixture), trained.forward(mixture)));
}

TEST(RoformerTraining, RunFolderOfTheFormerToolResumesAtItsStepWithTheSameBatches)
{
    const auto root = testing_sandbox::makeTempFolder("former-run");
    const auto whole = fitTo(root / "whole", 4);

    // Two steps as the former tool made them, saved in its run folder form.
    const auto old = root / "old";
    fs::create_directories(old);
    torch::set_num_threads(2);
    torch::manual_seed(runSeed);
    auto shipped = buildShippedModel(tinyModelConfig());
    auto& model = *shipped.network;
    torch::optim::AdamW optimizer(model.parameters(), torch::optim::AdamWOptions(runLearningRate).weight_decay(1e-4));
    const CorpusReader corpus(fixtureCorpus() / "training");
    model.train();
    for (int64_t step = 0; step < 2; ++step)
        formerToolStep(model, optimizer, makeTrainingBatch(corpus, dataOptions().batches, runSeed, step), step);
    pexora::writeWeightFile(model, old / "weights.ckpt");
    torch::save(optimizer, (old / "optimizer.pt").string());
    std::ofstream(old / "state.txt") << "step 2\nseed " << runSeed << "\nseconds 31.5\n";
    std::ofstream(old / "train.log")
        << "step 2 minutes 0.5 loss 0.10000 waveform 0.05000 resolution 0.05000 stem-db -1.00 lr 0.001333\n";

    // Resumed by the trainer with another seed asked for: the run keeps its own.
    torch::manual_seed(runSeed + 1);
    RoformerTrainingSystem resumed(systemOptions());
    auto options = trainerOptions(old, 4);
    options.seed = runSeed + 7;
    const auto state = pexora::Trainer(options).fit(resumed, drumTrainerData(dataOptions(), resumed.chunkFrames()));
    EXPECT_EQ(state.step, 4);
    EXPECT_EQ(state.seed, runSeed);
    EXPECT_GT(state.seconds, 31.5);
    expectSameWeights(whole->network(), resumed.network());
    EXPECT_NE(readText(old / "train.log").find("resuming"), std::string::npos);
}

TEST(RoformerTraining, AMissingCorpusFolderIsNamedInsteadOfReadAsEmpty)
{
    auto options = dataOptions();
    options.corpus = testing_sandbox::makeTempFolder("corpus") / "mistyped";
    try
    {
        drumTrainerData(options, 6000);
        FAIL() << "no error";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ(std::string(e.what()), "data: no corpus folder at " + options.corpus.string());
    }
}

TEST(RoformerTraining, AMissingTestSplitIsNamedBeforeTheTestStageScoresNothing)
{
    auto options = dataOptions();
    EXPECT_NO_THROW(requireTestSplit(options));
    options.test_split = "valdiation";
    try
    {
        requireTestSplit(options);
        FAIL() << "no error";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ(std::string(e.what()), "data: no test split folder at " + (options.corpus / "valdiation").string());
    }
}

// The loss a fresh system with these options computes for the batch.
double stepLoss(TrainingBatch batch, const RoformerSystemOptions& options)
{
    torch::manual_seed(runSeed);
    RoformerTrainingSystem system(options);
    system.network().eval(); // no dropout: every system computes the same estimates
    torch::NoGradGuard noGrad;
    const auto outputs = system.training_step(batch, 0);
    EXPECT_EQ(outputs.front().first, "loss");
    return outputs.front().second.item<double>();
}

TEST(RoformerTraining, EachLossTermEntersWithItsWeight)
{
    torch::set_num_threads(2);
    const CorpusReader corpus(fixtureCorpus() / "training");
    const auto batch = makeTrainingBatch(corpus, dataOptions().batches, runSeed, 3);
    torch::manual_seed(runSeed);
    RoformerTrainingSystem plain(systemOptions());
    plain.network().eval();
    auto& network = dynamic_cast<pexora::BsRoformerModel&>(plain.network());
    torch::NoGradGuard noGrad;
    const auto estimates = network.forward(batch.mixture);
    const auto level = stemLevelLoss(estimates, batch.stems, batch.mixture).item<double>();
    const auto own = pexora::roformerLoss(estimates, batch.stems, network.loss_settings).total.item<double>();
    const auto stem = stemEnergyLoss(estimates, batch.stems, batch.mixture).item<double>();
    const auto silence = silentStemLoss(estimates, batch.stems, batch.mixture).item<double>();
    ASSERT_GT(level, 0.1);   // an untrained network is far from every stem's level
    ASSERT_GT(silence, 0.1); // and leaks into the stems that are silent
    ASSERT_GT(own, 0.0);

    auto options = systemOptions();
    options.level_loss = 0.5;
    const auto withLevel = stepLoss(batch, options);
    options.level_loss = 0.0;
    const auto without = stepLoss(batch, options);
    EXPECT_NEAR(withLevel - without, 0.5 * level, 1e-4 * std::max(1.0, level));
    options.silence_loss = 0.25;
    EXPECT_NEAR(stepLoss(batch, options) - without, 0.25 * silence, 1e-4 * std::max(1.0, silence));
    options.silence_loss = 0.0;

    // The per-stem term alone: the network's own loss weighed out.
    options.network_loss = 0.0;
    EXPECT_NEAR(stepLoss(batch, options), stemLossWeight * stem, 1e-5 * std::max(1.0, std::abs(stem)));
    options.network_loss = 0.25;
    EXPECT_NEAR(stepLoss(batch, options), 0.25 * own + stemLossWeight * stem, 1e-4 * std::max(1.0, own));
}

TEST(RoformerTraining, LossWeightsThatTrainNothingAreRefused)
{
    const auto refusal = [](const std::string& loss) {
        try
        {
            RoformerSystemOptions::fromConfig(YAML::Load("model: {config: x.yaml}\nloss: " + loss));
        }
        catch (const std::invalid_argument& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(refusal("{network_loss: -1.0}"), "loss: network_loss must not be negative");
    EXPECT_EQ(refusal("{network_loss: 0.0, stem_loss: 0.0}"),
              "loss: network_loss, stem_loss and level_loss are all 0: nothing to train on");
    EXPECT_EQ(refusal("{network_loss: 0.0, stem_loss: 1.0}"), "");
    EXPECT_EQ(refusal("{}"), "");
}

TEST(RoformerTraining, AStepSplitOverWorkersLeavesTheGradientsOfTheWholeBatch)
{
    torch::set_num_threads(1);
    const CorpusReader corpus(fixtureCorpus() / "training");
    auto batchOptions = dataOptions().batches;
    batchOptions.batchSize = 5;
    const auto batch = makeTrainingBatch(corpus, batchOptions, runSeed, 2);
    // Shards of 2, 2 and 1 examples with unequal numbers of sounding stems:
    // the per-stem terms must weigh them by stems, the network's by examples.
    std::set<double> counts;
    for (int64_t e = 0; e < 5; ++e)
        counts.insert(soundingStemCount(batch.stems.narrow(0, e, 1), batch.mixture.narrow(0, e, 1)));
    ASSERT_GT(counts.size(), 1u);

    const auto gradients = [&](int workers, double& loss) {
        auto options = systemOptions();
        options.level_loss = 0.05;
        options.silence_loss = 0.05;
        options.workers = workers;
        torch::manual_seed(runSeed);
        RoformerTrainingSystem system(options);
        system.train();
        auto copy = batch;
        const auto outputs = system.training_step(copy, 0);
        if (!system.computesGradients())
            outputs.front().second.backward();
        loss = outputs.front().second.item<double>();
        std::map<std::string, torch::Tensor> grads;
        for (const auto& item : system.network().named_parameters())
            grads[item.key()] = item.value().grad().defined() ? item.value().grad().clone() : torch::Tensor();
        return grads;
    };
    double wholeLoss = 0.0;
    double splitLoss = 0.0;
    const auto whole = gradients(1, wholeLoss);
    const auto split = gradients(3, splitLoss);
    EXPECT_NEAR(splitLoss, wholeLoss, 1e-5 * std::abs(wholeLoss));
    std::vector<std::string> differing;
    for (const auto& [name, grad] : whole)
    {
        ASSERT_TRUE(grad.defined()) << name;
        ASSERT_TRUE(split.at(name).defined()) << name;
        if (!torch::allclose(split.at(name), grad, 1e-3, 1e-6 * grad.abs().max().item<double>()))
            differing.push_back(name);
    }
    EXPECT_TRUE(differing.empty()) << differing.size() << " differing, the first " << differing.front();
}

TEST(RoformerTraining, ARunOnWorkersTrainsAsOnOneThread)
{
    const auto root = testing_sandbox::makeTempFolder("worker-runs");
    const auto one = fitTo(root / "one", 3, runSeed, 1, 4);
    const auto three = fitTo(root / "three", 3, runSeed, 3, 4);
    const auto other = three->network().named_parameters();
    for (const auto& item : one->network().named_parameters())
        EXPECT_TRUE(torch::allclose(other[item.key()], item.value(), 1e-3, 1e-5)) << item.key();
}

TEST(RoformerTraining, GrowingANewRunStartsFromTheSavedWeights)
{
    torch::manual_seed(3);
    RoformerTrainingSystem saved(systemOptions());
    const auto file = testing_sandbox::makeTempFolder("grow-run") / "saved.ckpt";
    pexora::writeWeightFile(saved.network(), file);
    auto options = systemOptions();
    EXPECT_FALSE(RoformerTrainingSystem(options).grow().has_value());
    options.grow_from = file;
    torch::manual_seed(4);
    RoformerTrainingSystem grown(options);
    EXPECT_EQ(grown.grow(), 0);
    expectSameWeights(saved.network(), grown.network());
}

TEST(RoformerTraining, CommandFitsTestsAndPrintsTheEvaluationTables)
{
    const auto root = testing_sandbox::makeTempFolder("roformer-command");
    const auto config = root / "train.yaml";
    std::ofstream(config) << "system: roformer\nseed: 5\n"
                          << "trainer:\n  log_every_n_steps: 1\n"
                          << "model:\n  config: " << tinyModelConfig().string() << "\n"
                          << "optimizer:\n  lr: 1.0e-3\n  warmup_steps: 2\n"
                          << "loss:\n  stem_loss: 0.01\n  level_loss: 0.01\n"
                          << "data:\n  corpus: " << fixtureCorpus().string()
                          << "\n  batch_size: 1\n  crop_seconds: 0.1\n  balance: 0.5\n";
    const auto run = root / "run";
    ASSERT_EQ(
        runCommand("fit --config '" + config.string() + "' --run '" + run.string() + "' --max-steps 3 --threads 2",
                   root / "fit.txt"),
        0)
        << readText(root / "fit.txt");
    EXPECT_EQ(pexora::RunCheckpoint(run).readState().step, 3);
    ASSERT_EQ(runCommand("test --config '" + config.string() + "' --run '" + run.string() + "' --threads 2",
                         root / "test.txt"),
              0)
        << readText(root / "test.txt");

    const auto printed = readText(root / "test.txt");
    EXPECT_NE(printed.find("| stem | SDR (dB) | mixture baseline (dB) |"), std::string::npos) << printed;
    for (const char* row :
         { "| kick |", "| snare |", "| hh |", "| toms |", "| ride |", "| crash |", "| other |", "| mean |" })
        EXPECT_NE(printed.find(row), std::string::npos) << row;
    EXPECT_NE(printed.find("| stem | B |"), std::string::npos) << printed; // the held-out kit's own table
    EXPECT_NE(printed.find("2 grooves"), std::string::npos) << printed;

    std::set<std::string> keys;
    std::ifstream metrics(run / "metrics.jsonl");
    std::string line;
    while (std::getline(metrics, line))
    {
        const auto record = nlohmann::json::parse(line);
        for (const auto& item : record.items())
            keys.insert(item.key());
    }
    for (const char* key : { "train/loss", "train/waveform", "train/resolution", "train/stem_db", "train/level_db",
                             "lr", "test/kick/sdr", "test/mean/sdr", "test/snare/baseline_sdr", "test/B/snare/sdr" })
        EXPECT_TRUE(keys.count(key)) << key;
    // No fixture groove plays the other stem: nothing to score it against.
    EXPECT_FALSE(keys.count("test/other/sdr"));
    EXPECT_NE(printed.find("| other | n/a | n/a |"), std::string::npos) << printed;

    std::ofstream(root / "bad.yaml") << readText(config) << "  colour: 0.5\n";
    EXPECT_NE(runCommand("fit --config '" + (root / "bad.yaml").string() + "' --run '" + (root / "bad").string() + "'",
                         root / "bad.txt"),
              0);
    EXPECT_NE(readText(root / "bad.txt").find("colour"), std::string::npos) << readText(root / "bad.txt");
}

// Two processes on loopback, each with half of every batch, train as one
// process with the whole batch on two threads: the same losses step by step
// and the same weights; the processes' own weights agree (the run checks it
// before it saves) and only rank 0 writes the run.
TEST(RoformerTraining, TwoProcessesTrainAsOneWithTheCombinedBatch)
{
    const auto root = testing_sandbox::makeTempFolder("roformer-parallel");
    const auto config = root / "train.yaml";
    std::ofstream(config) << "system: roformer\nseed: 6\n"
                          << "trainer:\n  log_every_n_steps: 1\n"
                          << "model:\n  config: " << tinyModelConfig().string() << "\n"
                          << "optimizer:\n  lr: 1.0e-3\n  warmup_steps: 2\n"
                          << "loss:\n  stem_loss: 0.1\n  silence_loss: 0.1\n"
                          << "data:\n  corpus: " << fixtureCorpus().string()
                          << "\n  batch_size: 4\n  crop_seconds: 0.1\n";
    const auto fit = [&](const std::string& name, const std::string& how) {
        const auto run = root / name;
        const int status = runCommand("fit --config '" + config.string() + "' --run '" + run.string()
                                          + "' --max-steps 3 --threads 1 " + how,
                                      root / (name + ".txt"));
        EXPECT_EQ(status, 0) << readText(root / (name + ".txt"));
        return run;
    };
    const auto single = fit("single", "--workers 2");
    const auto parallel = fit("parallel", "--processes 2 --workers 1");

    const auto losses = [](const std::filesystem::path& run) {
        std::vector<double> values;
        std::ifstream metrics(run / "metrics.jsonl");
        std::string line;
        while (std::getline(metrics, line))
        {
            const auto record = nlohmann::json::parse(line);
            if (record.contains("train/loss"))
                values.push_back(record["train/loss"].get<double>());
        }
        return values;
    };
    const auto one = losses(single);
    const auto two = losses(parallel);
    ASSERT_EQ(one.size(), 3u);
    ASSERT_EQ(two.size(), 3u);
    for (std::size_t i = 0; i < one.size(); ++i)
        EXPECT_NEAR(two[i], one[i], 1e-4 * std::max(1.0, std::abs(one[i]))) << "step " << i + 1;

    const auto a = pexora::readCheckpoint((single / "weights.ckpt").string());
    const auto b = pexora::readCheckpoint((parallel / "weights.ckpt").string());
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, tensor] : a)
        EXPECT_TRUE(torch::allclose(b.at(name), tensor, 1e-3, 1e-5)) << name;
    EXPECT_EQ(pexora::RunCheckpoint(parallel).readState().step, 3);
    EXPECT_NE(readText(parallel / "train.log").find("weights agree over 2 processes"), std::string::npos);
    EXPECT_NE(readText(parallel / "ranks" / "1" / "train.log").find("weights agree over 2 processes"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(parallel / "ranks" / "1" / "weights.ckpt"));
}
