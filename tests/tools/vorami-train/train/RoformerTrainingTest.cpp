/*
 * Trains a miniature band-split RoFormer on a small fixture corpus and checks that stopping,
 * resuming or splitting the work leaves the outcome the same. Several tests go through fitTo,
 * which seeds the tensor library, builds a system and lets the trainer fit it in a run folder; a
 * second call on that folder resumes the run. Others write a YAML file, start the training command
 * and read the state, weights, metrics and logs it leaves behind. Comparisons of weights rest on
 * seeding before a system is built, because its initial weights come from the global generator.
 */
#include "FixtureCorpus.h"

#include "common/EngineJob.h"
#include "common/FixtureKits.h"
#include "common/TestSandbox.h"
#include "models/common/CheckpointLoader.h"
#include "models/common/ComputeThreads.h"
#include "models/roformer/RoformerLoss.h"
#include "service/AudioFiles.h"
#include "service/ModelFactory.h"
#include "train/DrumCorpusData.h"
#include "train/RoformerTrainingSystem.h"
#include "train/StemEnergyLoss.h"
#include "training/trainer/Trainer.h"
#include "training/trainer/WeightFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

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
// With three warm-up steps the first rates are 1/3, 2/3 and 3/3 of 2e-3. A run stopped after two
// steps is therefore still warming up, and its continuation has to pick up the schedule at the
// right step as well as the weights.
constexpr int64_t runWarmupSteps = 3;
constexpr double stemLossWeight = 0.05;

// The file is written once per process, on the first call, and later calls return the same path.
// The model's band widths must add up to the bins of its transform: 8+8+8+8+16+16+32+32+64+65 =
// 257 = 512/2 + 1, so changing fft_size means changing band_widths too.
fs::path tinyModelConfig()
{
    static const fs::path file = [] {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anyone can open the returned path.
        const auto path = testing_sandbox::makeTempFolder("tiny-roformer") / "tiny.yaml";
        std::ofstream(path) << tinyModel;
        return path;
    }();
    return file;
}

// The same network with dropout, which draws from the tensor library's generator at every step.
fs::path tinyModelWithDropoutConfig()
{
    static const fs::path file = [] {
        std::string text = tinyModel;
        // Cuts the last three characters, "0.0", off the key and puts "0.2" in their place, so
        // "attention_dropout: 0.0" becomes "attention_dropout: 0.2". The keys must match the text
        // of tinyModel exactly: if one is not found, replace gets npos as its position and throws.
        for (const std::string key : { "attention_dropout: 0.0", "feedforward_dropout: 0.0" })
            text.replace(text.find(key), key.size(), key.substr(0, key.size() - 3) + "0.2");
        const auto path = testing_sandbox::makeTempFolder("tiny-roformer-dropout") / "tiny-dropout.yaml";
        std::ofstream(path) << text;
        return path;
    }();
    return file;
}

// These values must stay in step with formerToolStep, which applies the same rate, warm-up and
// stem weight by hand; the test of the former run folder compares the two bit for bit.
RoformerSystemOptions systemOptions()
{
    RoformerSystemOptions options;
    options.model_config = tinyModelConfig();
    options.lr = runLearningRate;
    options.warmup_steps = runWarmupSteps;
    options.stem_loss = stemLossWeight;
    return options;
}

// The four chances of one half make the batches depend on random choices, so runs that must agree
// have to repeat those draws too. 6000 frames are about 0.14 seconds at 44100 Hz. The test of the
// former run folder hands these batch options straight to makeTrainingBatch, while fitTo passes
// the system's chunkFrames alongside them.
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

// The step limit counts from the beginning of the run, not from the point of resuming: a folder
// stopped at 2 and fitted again with 4 makes two more steps. The clipping norm of 5 is the one
// formerToolStep uses.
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
                                              int workers = 1, int batchSize = 2, fs::path modelConfig = {},
                                              std::optional<DrumDataOptions> given = std::nullopt)
{
    // The thread count is a setting of the whole process that other tests change, so it is set for
    // each run; runs compared bit for bit should split their sums in the same way.
    torch::set_num_threads(2);
    // Has to come before the system is built, since building it draws the initial weights. A
    // different initSeed on a resumed folder shows that the saved weights replace the fresh ones.
    torch::manual_seed(initSeed);
    auto options = systemOptions();
    if (!modelConfig.empty())
        options.model_config = modelConfig;
    options.workers = workers;
    auto system = std::make_unique<RoformerTrainingSystem>(options);
    auto data = given.value_or(dataOptions());
    // The batchSize argument wins over the one inside the given data options, so a caller that
    // needs another size must pass it as the argument.
    data.batches.batchSize = batchSize;
    pexora::Trainer(trainerOptions(run, maxSteps)).fit(*system, drumTrainerData(data, system->chunkFrames()));
    return system;
}

// Examples rendered on the fly from two fixture kits instead of the corpus.
DrumDataOptions generatedDataOptions()
{
    // The kits are written once and shared by later calls. They differ in the last argument, and
    // the kit named Other is held out in the settings below.
    static const fs::path kits = [] {
        const auto folder = testing_sandbox::makeTempFolder("generator-kits") / "kits";
        const std::vector<std::string> instruments {
            "Kick", "Snare", "Closed HH", "Open HH", "Tom Hi", "Ride", "Crash"
        };
        writeFixtureKit(folder, "Trained", instruments, 1);
        writeFixtureKit(folder, "Other", instruments, 2);
        return folder;
    }();
    DrumDataOptions options;
    // The crop of 0.15 seconds is 6615 frames at 44100 Hz. The folder goes into the YAML text in
    // single quotes, so its path must not contain one itself.
    options.generator = GeneratorSettings::fromSection(
        YAML::Load("{kits: '" + kits.string()
                   + "', soundfonts: [], sample_kits: [], held_out: [Other], crop_seconds: 0.15, threads: 2}"));
    return options;
}

// Compares bit for bit, without a tolerance, and gathers the names of the differing parameters so
// that one failure shows how far the difference spreads. Names are taken from the first module;
// one that the second lacks makes the lookup throw. Buffers are not compared.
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
    // The step counts from 0, so the factor is (step + 1) / 3 until it reaches 1: step 0 gives
    // 0.000667, step 1 gives 0.001333 and step 2 onwards 0.002.
    const double learningRate = runLearningRate * std::min(1.0, static_cast<double>(step + 1) / runWarmupSteps);
    for (auto& group : optimizer.param_groups())
        static_cast<torch::optim::AdamWOptions&>(group.options()).lr(learningRate);
    // Backward adds to the gradients already there, so without this the second step would train on
    // the sum of two batches.
    optimizer.zero_grad();
    const auto estimates = model.forward(batch.mixture);
    const auto parts = pexora::roformerLoss(estimates, batch.stems, model.loss_settings);
    // The stem term from the waveform term's sums, as the trainer makes it:
    // the same graph, so the same gradients to the last bit.
    const auto stem = stemEnergyLoss(stemSums(parts.rowSums, batch.stems.size(1), estimates.size(-1), batch.mixture));
    const auto total = parts.total + stemLossWeight * stem;
    total.backward();
    // Clipping has to stand between backward, which makes the gradients, and the optimizer step,
    // which uses them.
    torch::nn::utils::clip_grad_norm_(model.parameters(), 5.0);
    optimizer.step();
}

// Returns the status of std::system, which is 0 when the command exits with 0; other values are an
// encoded wait status and not the plain exit code. The line goes through a shell, so callers put
// paths in the arguments in single quotes. Both output streams end up in one file, which the tests
// print when a command fails.
int runCommand(const std::string& arguments, const fs::path& output)
{
    const auto line = std::string(VORAMI_TRAIN_COMMAND) + " " + arguments + " > '" + output.string() + "' 2>&1";
    return std::system(line.c_str());
}

// A file that does not exist reads as an empty string instead of raising an error. The stop test
// relies on this while it waits for the metrics file to appear.
std::string readText(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}

// The split run makes steps 1 and 2, is dropped from memory, and is taken up again from its folder
// by a new system for steps 3 and 4. Equal weights at the end mean that the optimizer's moments,
// the schedule and the choice of batches came back along with the parameters.
TEST(RoformerTraining, StoppedAndResumedRunEqualsUninterruptedAndItsWeightsLoadInTheEngine)
{
    const auto root = testing_sandbox::makeTempFolder("roformer-runs");
    const auto whole = fitTo(root / "whole", 4);
    fitTo(root / "split", 2);
    // Other initial weights: the resumed run must take the saved ones.
    const auto resumed = fitTo(root / "split", 4, runSeed + 1);
    expectSameWeights(whole->network(), resumed->network());
    // The state holds 4 and not 2, because steps made before and after the stop count together.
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
    // One stereo example of 16384 frames, the chunk size of the tiny model. Small random values
    // are enough, as both networks get the same tensor and just have to agree.
    const auto mixture = torch::randn({ 1, 2, 16384 }) * 0.1;
    auto& trained = dynamic_cast<pexora::BsRoformerModel&>(resumed->network());
    EXPECT_TRUE(torch::equal(network->separate(mixture), trained.forward(mixture)));
}

// Dropout makes a step depend on the tensor library's generator. The resumed run starts from
// another seed, so its third step matches the uninterrupted one only if the dropout draws are
// brought back to where they belong, not just the weights.
TEST(RoformerTraining, AStoppedRunWithDropoutResumesToTheParametersOfOneThatWentOn)
{
    const auto root = testing_sandbox::makeTempFolder("dropout-runs");
    const auto whole = fitTo(root / "whole", 3, runSeed, 1, 2, tinyModelWithDropoutConfig());
    fitTo(root / "split", 2, runSeed, 1, 2, tinyModelWithDropoutConfig());
    const auto resumed = fitTo(root / "split", 3, runSeed + 1, 1, 2, tinyModelWithDropoutConfig());
    expectSameWeights(whole->network(), resumed->network());
}

// Here the examples are rendered while training and the network has dropout too, so both sources
// of chance must continue correctly after the stop.
TEST(RoformerTraining, AStoppedRunOnGeneratedExamplesResumesToTheParametersOfOneThatWentOn)
{
    const auto root = testing_sandbox::makeTempFolder("generated-runs");
    const auto data = generatedDataOptions();
    const auto model = tinyModelWithDropoutConfig();
    const auto whole = fitTo(root / "whole", 3, runSeed, 1, 2, model, data);
    fitTo(root / "split", 2, runSeed, 1, 2, model, data);
    const auto resumed = fitTo(root / "split", 3, runSeed + 1, 1, 2, model, data);
    expectSameWeights(whole->network(), resumed->network());
    // Another run's examples train other weights: the examples follow the run, not the clock.
    const auto other = fitTo(root / "other", 3, runSeed, 1, 2, model, [&] {
        // Works on a copy of the options and changes nothing but the generator's seed. The initial
        // weights and the trainer's seed stay those of the whole run, so a difference in the
        // result can come only from the examples.
        auto seeded = data;
        seeded.generator->seed = 77;
        return seeded;
    }());
    // Comparing the first parameter is enough, since a single differing tensor already shows that
    // the training went another way.
    EXPECT_FALSE(torch::equal(other->network().parameters().front(), whole->network().parameters().front()));
}

// The uninterrupted run of four trainer steps is the yardstick. Two steps are then made by hand
// with formerToolStep, written out in the older folder form, and continued by the trainer for
// steps 3 and 4; the weights must match the yardstick exactly.
TEST(RoformerTraining, RunFolderOfTheFormerToolResumesAtItsStepWithTheSameBatches)
{
    const auto root = testing_sandbox::makeTempFolder("former-run");
    const auto whole = fitTo(root / "whole", 4);

    // Two steps as the former tool made them, saved in its run folder form.
    const auto old = root / "old";
    fs::create_directories(old);
    torch::set_num_threads(2);
    // The same seed before building the network as in fitTo, so the handmade steps begin with the
    // weights of the whole run.
    torch::manual_seed(runSeed);
    auto shipped = buildShippedModel(tinyModelConfig());
    auto& model = *shipped.network;
    // The rate given here is overwritten at the start of each formerToolStep. The weight decay is
    // not, and it has to equal the trainer's for the results to agree.
    torch::optim::AdamW optimizer(model.parameters(), torch::optim::AdamWOptions(runLearningRate).weight_decay(1e-4));
    const CorpusReader corpus(fixtureCorpus() / "training");
    model.train();
    // A batch is made from the corpus, the options, the seed and the step number. Steps 0 and 1
    // are made here, and the trainer must go on with number 2; starting again at 0 would repeat
    // batches and end in other weights.
    for (int64_t step = 0; step < 2; ++step)
        formerToolStep(model, optimizer, makeTrainingBatch(corpus, dataOptions().batches, runSeed, step), step);
    pexora::writeWeightFile(model, old / "weights.ckpt");
    torch::save(optimizer, (old / "optimizer.pt").string());
    // The step is the number of steps done, so 2 means that the next one has index 2. The rate in
    // the log line below, 0.001333, is that of the second step: 0.002 times 2/3.
    std::ofstream(old / "state.txt") << "step 2\nseed " << runSeed << "\nseconds 31.5\n";
    std::ofstream(old / "train.log")
        << "step 2 minutes 0.5 loss 0.10000 waveform 0.05000 resolution 0.05000 stem-db -1.00 lr 0.001333\n";

    // Resumed by the trainer with another seed asked for: the run keeps its own.
    torch::manual_seed(runSeed + 1);
    RoformerTrainingSystem resumed(systemOptions());
    auto options = trainerOptions(old, 4);
    // Asks for a different seed on purpose. If the trainer took it, the remaining batches would
    // change and the weights at the end would differ from the whole run.
    options.seed = runSeed + 7;
    const auto state = pexora::Trainer(options).fit(resumed, drumTrainerData(dataOptions(), resumed.chunkFrames()));
    EXPECT_EQ(state.step, 4);
    EXPECT_EQ(state.seed, runSeed);
    // Training time carries on from the 31.5 seconds in the state file instead of starting again
    // at zero.
    EXPECT_GT(state.seconds, 31.5);
    expectSameWeights(whole->network(), resumed.network());
    EXPECT_NE(readText(old / "train.log").find("resuming"), std::string::npos);
}

// The error must come from drumTrainerData itself, before there is a trainer or a step. The whole
// message is compared, so that it keeps naming the folder that was looked for.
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
    // First with the fixture's own split, to show that the check accepts a folder that exists;
    // otherwise the refusal below would prove little.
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
    // Reseeding in each call gives every system the same initial weights. The difference between
    // two calls then comes from the loss options alone.
    torch::manual_seed(runSeed);
    RoformerTrainingSystem system(options);
    system.network().eval(); // no dropout: every system computes the same estimates
    torch::NoGradGuard noGrad;
    const auto outputs = system.training_step(batch, 0);
    // Callers rely on the total being the first output of training_step, ahead of the single terms
    // logged beside it.
    EXPECT_EQ(outputs.front().first, "loss");
    return outputs.front().second.item<double>();
}

// Works out each term directly from the network's estimates, then switches weights on and off in
// the system's options and checks that the total moves by weight times term.
TEST(RoformerTraining, EachLossTermEntersWithItsWeight)
{
    torch::set_num_threads(2);
    const CorpusReader corpus(fixtureCorpus() / "training");
    const auto batch = makeTrainingBatch(corpus, dataOptions().batches, runSeed, 3);
    torch::manual_seed(runSeed);
    // Built from the seed that stepLoss uses and put in eval mode as well, so the estimates here
    // are those the systems in stepLoss compute.
    RoformerTrainingSystem plain(systemOptions());
    plain.network().eval();
    auto& network = dynamic_cast<pexora::BsRoformerModel&>(plain.network());
    torch::NoGradGuard noGrad;
    const auto estimates = network.forward(batch.mixture);
    const auto level = stemLevelLoss(estimates, batch.stems, batch.mixture).item<double>();
    const auto own = pexora::roformerLoss(estimates, batch.stems, network.loss_settings).total.item<double>();
    const auto stem = stemEnergyLoss(estimates, batch.stems, batch.mixture).item<double>();
    const auto silence = silentStemLoss(estimates, batch.stems, batch.mixture).item<double>();
    // The terms must be large enough for a missing one to be noticed. With a level of at least 0.1
    // the weight 0.5 shifts the total by 0.05 or more, far beyond the tolerance of 1e-4.
    ASSERT_GT(level, 0.1);   // an untrained network is far from every stem's level
    ASSERT_GT(silence, 0.1); // and leaks into the stems that are silent
    ASSERT_GT(own, 0.0);

    auto options = systemOptions();
    options.level_loss = 0.5;
    const auto withLevel = stepLoss(batch, options);
    options.level_loss = 0.0;
    const auto without = stepLoss(batch, options);
    // Subtracting the two totals removes the terms they share and leaves the weighted level term.
    // The tolerance is absolute up to a level of 1 and relative above it.
    EXPECT_NEAR(withLevel - without, 0.5 * level, 1e-4 * std::max(1.0, level));
    options.silence_loss = 0.25;
    EXPECT_NEAR(stepLoss(batch, options) - without, 0.25 * silence, 1e-4 * std::max(1.0, silence));
    // The options are changed in place from case to case, so a term has to be set back to 0 before
    // the next one is looked at alone.
    options.silence_loss = 0.0;

    // The per-stem term alone: the network's own loss weighed out.
    options.network_loss = 0.0;
    EXPECT_NEAR(stepLoss(batch, options), stemLossWeight * stem, 1e-5 * std::max(1.0, std::abs(stem)));
    options.network_loss = 0.25;
    EXPECT_NEAR(stepLoss(batch, options), 0.25 * own + stemLossWeight * stem, 1e-4 * std::max(1.0, own));
}

TEST(RoformerTraining, LossWeightsThatTrainNothingAreRefused)
{
    // Turns the outcome into text: the message when the options are refused, an empty string when
    // they are accepted. Both kinds of case can then be checked with one comparison.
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
    // Setting two weights to 0 is enough for the refusal, which shows that level_loss is 0 when
    // the section leaves it out. The next case accepts a zero network loss as soon as stem_loss is
    // above 0.
    EXPECT_EQ(refusal("{network_loss: 0.0, stem_loss: 0.0}"),
              "loss: network_loss, stem_loss and level_loss are all 0: nothing to train on");
    EXPECT_EQ(refusal("{network_loss: 0.0, stem_loss: 1.0}"), "");
    EXPECT_EQ(refusal("{stem_mixture_floor: 2.0}"), "loss: stem_mixture_floor must be a share from 0 to 1");
    EXPECT_EQ(refusal("{stem_mixture_floor: 1.0e-4}"), "");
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
    // Narrowing by one example keeps the batch dimension, so each call counts the stems of a batch
    // of one. More than one distinct count is needed, or weighing by stems and by examples could
    // give the same result and hide a mix-up. Say a shard of 2 examples has mean 2 over 6 stems
    // and one of 1 example has mean 5 over 1 stem: by stems that is 17/7, about 2.43, by examples
    // 9/3 = 3.
    for (int64_t e = 0; e < 5; ++e)
        counts.insert(soundingStemCount(batch.stems.narrow(0, e, 1), batch.mixture.narrow(0, e, 1)));
    ASSERT_GT(counts.size(), 1u);

    // Builds a new system from the same seed for the given number of workers, makes one step
    // without an optimizer, and returns the gradients by parameter name; the loss comes back
    // through the reference.
    const auto gradients = [&](int workers, double& loss) {
        auto options = systemOptions();
        options.level_loss = 0.05;
        options.silence_loss = 0.05;
        options.workers = workers;
        torch::manual_seed(runSeed);
        RoformerTrainingSystem system(options);
        system.train();
        // In double precision: the order in which the shards' gradients add
        // up then stays far below the tolerance.
        system.network().to(torch::kFloat64);
        // The copy shares its tensors with the batch until the converted ones are assigned to it.
        // The batch itself stays as it was for the next call.
        auto copy = batch;
        copy.mixture = copy.mixture.to(torch::kFloat64);
        copy.stems = copy.stems.to(torch::kFloat64);
        const auto outputs = system.training_step(copy, 0);
        // A system that computes gradients itself has already left them in the parameters when
        // training_step returns. Calling backward here belongs to the other case, where
        // training_step hands back just the loss.
        if (!system.computesGradients())
            outputs.front().second.backward();
        loss = outputs.front().second.item<double>();
        std::map<std::string, torch::Tensor> grads;
        // A parameter without a gradient is kept as an undefined tensor, so that the assertions
        // further down can name it.
        for (const auto& item : system.network().named_parameters())
            grads[item.key()] = item.value().grad().defined() ? item.value().grad().clone() : torch::Tensor();
        return grads;
    };
    double wholeLoss = 0.0;
    const auto whole = gradients(1, wholeLoss);
    // Three shards; then five shards whose rows the seven spare workers share.
    for (const int workers : { 3, 12 })
    {
        SCOPED_TRACE(workers);
        double splitLoss = 0.0;
        const auto split = gradients(workers, splitLoss);
        EXPECT_NEAR(splitLoss, wholeLoss, 1e-5 * std::abs(wholeLoss));
        std::vector<std::string> differing;
        for (const auto& [name, grad] : whole)
        {
            ASSERT_TRUE(grad.defined()) << name;
            ASSERT_TRUE(split.at(name).defined()) << name;
            // Allows a relative error of 1e-3 per entry plus a millionth of the tensor's largest
            // gradient, so that entries near zero are judged against the size of their tensor.
            // With a largest gradient of 0.2, an entry of 0.01 may be off by 1e-5 + 2e-7.
            if (!torch::allclose(split.at(name), grad, 1e-3, 1e-6 * grad.abs().max().item<double>()))
            {
                std::ostringstream text;
                text << name << " (largest gradient " << grad.abs().max().item<double>() << ", largest difference "
                     << (split.at(name) - grad).abs().max().item<double>() << ")";
                differing.push_back(text.str());
            }
        }
        // The message is built only when the expectation fails, so front is not called on an empty
        // list.
        EXPECT_TRUE(differing.empty()) << differing.size() << " differing, the first " << differing.front();
    }
}

// Single precision is kept here, unlike in the gradient test. Adding up the shards in another
// order changes the last bits and three steps carry that along, so the weights are compared with a
// tolerance and not bit for bit.
TEST(RoformerTraining, ARunOnWorkersTrainsAsOnOneThread)
{
    const auto root = testing_sandbox::makeTempFolder("worker-runs");
    const auto one = fitTo(root / "one", 3, runSeed, 1, 4);
    const auto three = fitTo(root / "three", 3, runSeed, 3, 4);
    const auto other = three->network().named_parameters();
    for (const auto& item : one->network().named_parameters())
        EXPECT_TRUE(torch::allclose(other[item.key()], item.value(), 1e-3, 1e-5)) << item.key();
}

// The two systems are built from seeds 3 and 4, so equal weights after grow can only have come
// from the file.
TEST(RoformerTraining, GrowingANewRunStartsFromTheSavedWeights)
{
    torch::manual_seed(3);
    RoformerTrainingSystem saved(systemOptions());
    const auto file = testing_sandbox::makeTempFolder("grow-run") / "saved.ckpt";
    pexora::writeWeightFile(saved.network(), file);
    auto options = systemOptions();
    // Without a file to grow from the result is empty, which is different from the 0 expected
    // below; an empty optional does not compare equal to 0.
    EXPECT_FALSE(RoformerTrainingSystem(options).grow().has_value());
    options.grow_from = file;
    torch::manual_seed(4);
    RoformerTrainingSystem grown(options);
    EXPECT_EQ(grown.grow(), 0);
    expectSameWeights(saved.network(), grown.network());
}

// Runs the real program: fit, then test on the same run folder with the same configuration, then a
// fit that must be refused. The crop of 0.1 seconds and a batch of one keep it short.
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

    // Collects the keys over all records, since training and test values are written to the same
    // metrics file in separate records and no single line need hold them all.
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

    // The configuration ends inside its data section, so the indented line appended here becomes
    // one more key of that section. A name the section does not know must stop the command and
    // appear in its output, instead of being passed over.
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
    // Uses EXPECT and not ASSERT because the lambda returns a value, and ASSERT can only be used
    // in functions returning void. A failed command is therefore reported and the test goes on to
    // the comparisons.
    const auto fit = [&](const std::string& name, const std::string& how) {
        const auto run = root / name;
        const int status = runCommand("fit --config '" + config.string() + "' --run '" + run.string()
                                          + "' --max-steps 3 --threads 1 " + how,
                                      root / (name + ".txt"));
        EXPECT_EQ(status, 0) << readText(root / (name + ".txt"));
        return run;
    };
    // Both runs split the batch of 4 in two halves, one between two workers of a single process,
    // the other between two processes with one worker each. One tensor thread each keeps the
    // arithmetic as alike as possible.
    const auto single = fit("single", "--workers 2");
    const auto parallel = fit("parallel", "--processes 2 --workers 1");

    const auto losses = [](const std::filesystem::path& run) {
        std::vector<double> values;
        std::ifstream metrics(run / "metrics.jsonl");
        std::string line;
        while (std::getline(metrics, line))
        {
            const auto record = nlohmann::json::parse(line);
            // Records without a training loss are passed over. With logging at every step and
            // three steps, three values must remain.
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
    // With equal sizes, finding each name of the first checkpoint in the second also means that
    // the second holds no others.
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [name, tensor] : a)
        EXPECT_TRUE(torch::allclose(b.at(name), tensor, 1e-3, 1e-5)) << name;
    EXPECT_EQ(pexora::RunCheckpoint(parallel).readState().step, 3);
    EXPECT_NE(readText(parallel / "train.log").find("weights agree over 2 processes"), std::string::npos);
    // The second process keeps a log of its own under ranks/1, where its side of the weight check
    // can be read, while the weights are saved just once in the run folder.
    EXPECT_NE(readText(parallel / "ranks" / "1" / "train.log").find("weights agree over 2 processes"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(parallel / "ranks" / "1" / "weights.ckpt"));
}

namespace
{
// A copy of the fixture corpus, to damage.
fs::path copyOfFixtureCorpus(const std::string& name)
{
    const auto copy = testing_sandbox::makeTempFolder(name) / "corpus";
    fs::copy(fixtureCorpus(), copy, fs::copy_options::recursive);
    return copy;
}

// One JSON record per line, in the order written. A missing file gives an empty list, and a line
// that is not complete JSON makes the parser throw.
std::vector<nlohmann::json> metricRecords(const fs::path& run)
{
    std::vector<nlohmann::json> records;
    std::ifstream in(run / "metrics.jsonl");
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}
}

// Damages one stem file per case and expects the fit to name it. The file lies in the third
// numbered folder of the training split, so its fault must be found by going through the corpus
// and not by chance when a batch happens to use it.
TEST(RoformerTraining, ACorpusFileThatWouldFailAStepIsNamedBeforeTheFirstStep)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string problem;
    };
    const std::vector<Case> cases {
        { "rate",
          [](const fs::path& file) {
              // Stereo but at half the required rate, so the rate is the one thing wrong; the next
              // case is the reverse, mono at 44100 Hz.
              pexora::writeStemFile(file, torch::zeros({ 2, 1000 }), 22050, pexora::StemFormat::Flac);
          },
          "is at 22050 Hz" },
        { "channels",
          [](const fs::path& file) {
              pexora::writeStemFile(file, torch::zeros({ 1, 1000 }), 44100, pexora::StemFormat::Flac);
          },
          "is 1 channel" },
        { "missing", [](const fs::path& file) { fs::remove(file); }, "is missing" },
    };
    for (const auto& c : cases)
    {
        auto options = dataOptions();
        // Each case damages a fresh copy, so the fixture corpus stays intact for other tests and
        // the faults do not add up.
        options.corpus = copyOfFixtureCorpus(std::string("damaged-") + c.name);
        const auto file = options.corpus / "training" / "00002" / "snare.flac";
        c.damage(file);
        torch::manual_seed(runSeed);
        RoformerTrainingSystem system(systemOptions());
        const auto run = options.corpus.parent_path() / "run";
        try
        {
            pexora::Trainer(trainerOptions(run, 3)).fit(system, drumTrainerData(options, system.chunkFrames()));
            // Records the failure and lets the loop go on with the other cases, where FAIL would
            // leave the test.
            ADD_FAILURE() << c.name << ": no error";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "corpus: " + file.string() + " " + c.problem + "; every file must be stereo at 44100 Hz");
        }
        // No state file in the run folder shows that the error came before any step was saved.
        EXPECT_FALSE(fs::exists(run / "state.txt")) << c.name << ": a step was made";
    }
}

// Follows a run from fitting to use: validation during the fit, separation in the engine with the
// plain and the averaged weights, the test stage on the average, and the plot of the curves.
TEST(RoformerTraining, FitValidatesEveryStemAndItsWeightsAndAverageSeparateInTheEngine)
{
    const auto root = testing_sandbox::makeTempFolder("roformer-validation");
    const auto config = root / "train.yaml";
    std::ofstream(config) << "system: roformer\nseed: 5\n"
                          << "trainer:\n  log_every_n_steps: 1\n  val_check_interval: 2\n  limit_val_batches: 1\n"
                          << "  ema_decay: 0.9\n"
                          << "model:\n  config: " << tinyModelConfig().string() << "\n"
                          << "optimizer:\n  lr: 1.0e-3\n  warmup_steps: 2\n  decay: cosine\n  total_steps: 6\n"
                          << "data:\n  corpus: " << fixtureCorpus().string()
                          << "\n  batch_size: 2\n  crop_seconds: 0.1\n";
    const auto run = root / "run";
    ASSERT_EQ(
        runCommand("fit --config '" + config.string() + "' --run '" + run.string() + "' --max-steps 4 --workers 2",
                   root / "fit.txt"),
        0)
        << readText(root / "fit.txt");

    std::vector<int64_t> validatedAt;
    for (const auto& record : metricRecords(run))
        if (record["stage"] == "val")
        {
            validatedAt.push_back(record["step"].get<int64_t>());
            for (const char* key : { "val/kick/sdr", "val/snare/sdr", "val/hh/sdr", "val/mean/sdr" })
                EXPECT_TRUE(record.contains(key) && record[key].is_number()) << key << " " << record.dump();
            // The validation groove plays no "other": nothing to score it against.
            EXPECT_FALSE(record.contains("val/other/sdr")) << record.dump();
        }
    // A check every 2 steps in a run of 4 gives validations at 2 and 4, the last step included.
    EXPECT_EQ(validatedAt, (std::vector<int64_t> { 2, 4 }));
    const auto log = readText(run / "train.log");
    EXPECT_NE(log.find("validation at step 2: val/mean/sdr"), std::string::npos) << log;
    // No training groove of the fixture corpus plays toms: said before the first step.
    EXPECT_NE(log.find("corpus: the toms stem is silent in all 3 training grooves: the network cannot learn it"),
              std::string::npos)
        << log;

    // The plug-in's engine builds the network of the model configuration,
    // loads the run's weights (and their average) and separates a groove.
    const auto groove = fixtureCorpus() / "validation" / "00000" / "mixture.flac";
    const auto frames = pexora::readAudioFile(groove).samples.size(1);
    for (const char* weights : { "weights.ckpt", "ema.ckpt" })
    {
        // Both files must load under the same model configuration, so the average has to be saved
        // with the parameter names the engine expects.
        const auto stems = separateWithTheEngine(tinyModelConfig(), run / weights, "bs_roformer", groove);
        ASSERT_EQ(stems.size(), 7u) << weights << "\n" << readText(root / "fit.txt");
        // The first of the seven stem names in alphabetical order.
        EXPECT_EQ(stems.front().filename(), "crash.wav");
        for (const auto& stem : stems)
        {
            const auto audio = pexora::readAudioFile(stem).samples;
            // The groove need not be a whole number of chunks long; the engine's output must still
            // have the length of its input.
            EXPECT_EQ(audio.size(1), frames) << stem;
            EXPECT_TRUE(torch::isfinite(audio).all().item<bool>()) << stem;
        }
    }
    // With a decay of 0.9 the average trails behind the weights, so the two must differ after four
    // steps. Equal tensors would mean that the average was merely a copy.
    EXPECT_FALSE(torch::equal(pexora::readCheckpoint((run / "weights.ckpt").string()).at("output_norm.gain"),
                              pexora::readCheckpoint((run / "ema.ckpt").string()).at("output_norm.gain")));

    // The test stage scores the average when asked.
    ASSERT_EQ(runCommand("test --ema --config '" + config.string() + "' --run '" + run.string() + "' --threads 2",
                         root / "test.txt"),
              0)
        << readText(root / "test.txt");
    EXPECT_NE(readText(run / "train.log").find("weights from " + (run / "ema.ckpt").string()), std::string::npos);

    ASSERT_EQ(runCommand("plot '" + run.string() + "'", root / "plot.txt"), 0) << readText(root / "plot.txt");
    EXPECT_TRUE(fs::exists(run / "curves.png"));
}

// Steps the scheduler without training and reads the rates, then checks that a cosine decay
// without a usable total is refused.
TEST(RoformerTraining, TheConfigurationsScheduleWarmsUpAndDecaysTheRate)
{
    auto config = YAML::Load("model: {config: " + tinyModelConfig().string()
                             + "}\noptimizer: {lr: 1.0e-3, warmup_steps: 2, decay: cosine, total_steps: 20, "
                               "final_lr_ratio: 0.1}");
    torch::manual_seed(runSeed);
    RoformerTrainingSystem system(RoformerSystemOptions::fromConfig(config));
    const auto setup = system.configure_optimizers();
    std::vector<double> rates;
    for (int step = 0; step <= 20; ++step)
    {
        // The rate is read before the scheduler moves on, so rates[i] is the rate that step i
        // trains with, counted from 0.
        rates.push_back(pexora::learningRates(*setup.optimizer).front());
        setup.lr_scheduler->scheduler->step();
    }
    EXPECT_NEAR(rates[0], 0.5e-3, 1e-12);
    EXPECT_NEAR(rates[1], 1.0e-3, 1e-12);
    // The decay spans 18 steps from 2 to 20, and step 11 is 9 of them in. The cosine there is 0,
    // leaving half of the span above the final ratio: 0.1 + 0.9 * 0.5 = 0.55, so 5.5e-4.
    EXPECT_NEAR(rates[11], 1.0e-3 * (0.1 + 0.9 * 0.5), 1e-12); // halfway from step 2 to 20
    EXPECT_NEAR(rates[20], 1.0e-4, 1e-12);

    // A total of 0 is not above the 2 warm-up steps, which leaves no stretch to decay over.
    config["optimizer"]["total_steps"] = 0;
    try
    {
        RoformerSystemOptions::fromConfig(config);
        FAIL() << "no error";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ(std::string(e.what()),
                  "optimizer: decay 'cosine' needs total_steps, the planned total step count, above warmup_steps");
    }
    // A configuration of an earlier version (warm-up only) keeps its rates.
    const auto plain = RoformerSystemOptions::fromConfig(
        YAML::Load("model: {config: x.yaml}\noptimizer: {lr: 1.0e-3, warmup_steps: 4}"));
    EXPECT_EQ(plain.decay, "none");
    // The factor counts steps from 0: step 1 is the second of 4 warm-up steps, so 2/4 = 0.5. Far
    // beyond the warm-up it stays at 1 because nothing decays it.
    EXPECT_NEAR(plain.schedule().factor(1), 0.5, 1e-12);
    EXPECT_NEAR(plain.schedule().factor(100000), 1.0, 1e-12);
}

// Starts the command with a step count it is not meant to reach, waits until it trains, reads its
// nice value, sends the signal and checks that it saved its state and ended by itself. Needs the
// /proc file system of Linux.
TEST(RoformerTraining, TheTrainingCommandRunsNicelyOnAllCoresButTwoAndStopsCleanlyWhenAsked)
{
    const auto root = testing_sandbox::makeTempFolder("roformer-stop");
    const auto config = root / "train.yaml";
    std::ofstream(config) << "system: roformer\nseed: 5\ntrainer:\n  log_every_n_steps: 1\n"
                          << "model:\n  config: " << tinyModelConfig().string() << "\n"
                          << "data:\n  corpus: " << fixtureCorpus().string()
                          << "\n  batch_size: 2\n  crop_seconds: 0.1\n";
    const auto run = root / "run";
    const auto output = root / "fit.txt";
    for (const int signal : { SIGTERM, SIGINT })
    {
        // Without this the second signal's run would resume the first one's folder, and the
        // metrics file left there would end the waiting below before the new process had trained.
        fs::remove_all(run);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The order matters: standard output is opened on the file first, and standard error is
        // then made a duplicate of it, so both write to the same place. Truncating keeps the
        // output of the first signal's run out of the second's.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // Started directly and not through runCommand, whose shell would stand between the test
        // and the trainer: the process id must be the trainer's own for the signal and for /proc.
        // posix_spawn does not search PATH, so this has to be a path to the program.
        const std::string program = VORAMI_TRAIN_COMMAND;
        std::vector<std::string> arguments { program, "fit",        "--config",    config.string(),
                                             "--run", run.string(), "--max-steps", "100000" };
        // The pointers lead into the strings of arguments, which must therefore stay unchanged and
        // alive until the process is spawned. The list ends with a null pointer, as the call
        // requires.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Running once its first steps are logged.
        for (int waited = 0; waited < 600 && readText(run / "metrics.jsonl").size() < 200; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string statLine;
        std::getline(stat, statLine);
        // Field 19, after the parenthesised command name.
        std::istringstream fields(statLine.substr(statLine.rfind(')') + 2));
        std::vector<std::string> values { std::istream_iterator<std::string>(fields), {} };
        ASSERT_GT(values.size(), 16u) << statLine;
        EXPECT_EQ(values[16], "10") << "nice value";

        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A process ended by the signal itself would not count as exited, so this holds only if
        // the program catches the signal, finishes and returns 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(output);
        const auto log = readText(run / "train.log");
        EXPECT_NE(log.find("stop requested"), std::string::npos) << log;
        // The step at which the signal arrives is not known beforehand, so it is read from the
        // saved state and then looked for in the log; the two have to agree.
        const auto step = pexora::RunCheckpoint(run).readState().step;
        EXPECT_GT(step, 0);
        EXPECT_NE(log.find("saved step " + std::to_string(step)), std::string::npos) << log;
        // Two cores are left free but at least one worker remains: 8 allowed cores give 6 workers,
        // while 2 give 1 and the singular wording in the output.
        const int workers = std::max(1, pexora::allowedCpuCount() - 2);
        EXPECT_NE(readText(output).find("training on " + std::to_string(workers)
                                        + (workers == 1 ? " worker" : " workers") + " of one tensor thread"),
                  std::string::npos)
            << readText(output);
    }
}
