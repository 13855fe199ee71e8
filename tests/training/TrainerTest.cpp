/*
 * Trains a four-input linear model on made-up batches in temporary run folders and checks what the
 * trainer leaves there. Most resume tests use one pattern: a run to the end, a second run stopped
 * early and continued by a fresh module from its folder, then an exact comparison of the weights.
 * That holds only if weights, optimiser, schedule, batch position and random generators all come
 * back. The rest covers logs, schedulers, damaged or unwritable state, the weight average, the
 * rate formula and the progress line.
 */
#include "training/trainer/LearningRateSchedule.h"
#include "training/trainer/Trainer.h"

#include "models/common/CheckpointLoader.h"
#include "common/TestSandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <mutex>

namespace pexora
{
namespace
{
namespace fs = std::filesystem;

struct PairBatch
{
    torch::Tensor x;
    torch::Tensor y;
};

// y = x w + noise; batches are a pure function of seed, epoch and index.
class LineSource : public BatchSource<PairBatch>
{
public:
    explicit LineSource(int64_t batchCount) : batches(batchCount) {}
    // A count of 0 stands for an epoch without end, as the tests with endless data use it.
    int64_t size() const override { return batches; }
    PairBatch batch(uint64_t seed, int64_t epoch, int64_t index) const override
    {
        // Within one seed the sums differ as long as an epoch has at most 1009 batches: seed 7,
        // epoch 2, batch 3 gives 7000021 + 2018 + 3 = 7002042.
        auto generator = at::make_generator<at::CPUGeneratorImpl>(seed * 1000003 + epoch * 1009 + index);
        const auto x = torch::randn({ 8, 4 }, generator);
        const auto w = torch::tensor({ 1.0f, -2.0f, 0.5f, 3.0f }).view({ 4, 1 });
        // The noise is small against the signal, so a fitted model can bring the loss close to
        // zero.
        return { x, x.matmul(w) + 0.01 * torch::randn({ 8, 1 }, generator) };
    }
    int64_t batches;
};

// Batches drawn from a generator of the source's own, which moves on with
// every batch: a resumed run sees the batches of an uninterrupted one only
// when the saved generator state comes back.
class StreamSource : public BatchSource<PairBatch>
{
public:
    int64_t size() const override { return 0; }
    // The position arguments are ignored: what a call returns depends on how many calls came
    // before it.
    PairBatch batch(uint64_t, int64_t, int64_t) const override
    {
        // Drawing x and the noise under one lock keeps a state from being saved or restored
        // between the two.
        std::lock_guard<std::mutex> lock(mutex);
        const auto x = torch::randn({ 8, 4 }, generator);
        const auto w = torch::tensor({ 1.0f, -2.0f, 0.5f, 3.0f }).view({ 4, 1 });
        return { x, x.matmul(w) + 0.01 * torch::randn({ 8, 1 }, generator) };
    }
    bool hasGeneratorState() const override { return true; }
    std::string generatorState() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto state = generator.get_state().contiguous();
        // The length is passed along because the state is raw bytes and may contain zeros.
        return std::string(reinterpret_cast<const char*>(state.data_ptr<uint8_t>()),
                           static_cast<std::size_t>(state.numel()));
    }
    void restoreGeneratorState(const std::string& state) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The generator takes its state as a byte tensor, so the string is copied back into one of
        // the same length.
        auto bytes = torch::empty({ static_cast<int64_t>(state.size()) }, torch::kUInt8);
        std::copy(state.begin(), state.end(), reinterpret_cast<char*>(bytes.data_ptr<uint8_t>()));
        generator.set_state(bytes);
    }

private:
    mutable std::mutex mutex;
    // The seed is fixed, so a new source begins again at the first batch until a saved state is
    // restored.
    mutable at::Generator generator = at::make_generator<at::CPUGeneratorImpl>(99);
};

struct SchedulerChoice
{
    std::string name; // "", "warmup", "step"
    // When empty, the trainer steps the scheduler once per epoch, as the scheduler test shows.
    std::optional<std::string> interval;
};

class LineModule : public TrainingModule<PairBatch>
{
public:
    explicit LineModule(SchedulerChoice scheduler = {}) : choice(std::move(scheduler))
    {
        // Gives every module the same first weights. It seeds the global generator, the one
        // dropout draws from later, so building a module also restarts those draws.
        torch::manual_seed(5);
        linear = register_module("linear", torch::nn::Linear(4, 1));
        dropout = register_module("dropout", torch::nn::Dropout(0.1));
    }
    torch::nn::Module& network() override { return *this; }
    OptimizerSetup configure_optimizers() override
    {
        OptimizerSetup setup;
        // Kept as a member so that a test can read the learning rate after the run.
        optimizer = std::make_shared<torch::optim::Adam>(parameters(), torch::optim::AdamOptions(0.05));
        setup.optimizer = optimizer;
        if (choice.name == "warmup")
            setup.lr_scheduler = SchedulerEntry { std::make_shared<LinearWarmupLR>(*optimizer, 30), choice.interval };
        if (choice.name == "step")
        {
            // Stepped once on creation, as the optimiser's first step runs at count 0.
            auto scheduler = std::make_shared<torch::optim::StepLR>(*optimizer, 2, 0.5);
            scheduler->step();
            setup.lr_scheduler = SchedulerEntry { scheduler, choice.interval };
        }
        return setup;
    }
    NamedTensors training_step(PairBatch& batch, int64_t) override
    {
        // Dropout makes the step use random numbers, so an exact resume also depends on the global
        // generator's state.
        const auto loss = torch::mse_loss(linear(dropout(batch.x)), batch.y);
        log("loss", loss);
        log("train/loss", loss);
        // The counter belongs to this object and starts at 1 on the first call, so the default of
        // -1 never matches. The signal arrives inside the step, and the loss is still returned, so
        // the trainer can finish the step before it stops.
        if (++steps == interruptAt)
            std::raise(SIGINT);
        return { { "loss", loss } };
    }
    void validation_step(PairBatch& batch, int64_t, int64_t) override
    {
        // No dropout here, so validation draws no random numbers from within the module.
        log("val/loss", torch::mse_loss(linear(batch.x), batch.y), { false, true, 8 });
    }

    SchedulerChoice choice;
    torch::nn::Linear linear { nullptr };
    torch::nn::Dropout dropout { nullptr };
    std::shared_ptr<torch::optim::Adam> optimizer;
    int steps = 0;
    int interruptAt = -1;
};

// Records the weights after every optimiser step.
class RecordingModule : public LineModule
{
public:
    void on_train_batch_end(const NamedTensors&, PairBatch&, int64_t) override
    {
        // The optimiser changes the weight in place. Without the clone all entries would share one
        // storage and show the last weights.
        weights.push_back(linear->weight.detach().clone());
    }
    std::vector<torch::Tensor> weights;
};

TrainerData<PairBatch> lineData(int64_t batchesPerEpoch)
{
    TrainerData<PairBatch> data;
    data.train = std::make_shared<LineSource>(batchesPerEpoch);
    data.val = { std::make_shared<LineSource>(2) };
    return data;
}

TrainerOptions optionsFor(const fs::path& folder, int64_t maxSteps)
{
    TrainerOptions options;
    options.run_folder = folder;
    options.seed = 7;
    options.max_steps = maxSteps;
    options.gradient_clip_val = 1.0;
    // Far longer than a test lasts, so saves by the clock do not come in between.
    options.save_minutes = 1000.0;
    return options;
}

// Reads the metrics log, one JSON object per line; a half-written line makes parse throw and the
// test fail.
std::vector<nlohmann::json> records(const fs::path& folder)
{
    std::vector<nlohmann::json> result;
    std::ifstream in(folder / "metrics.jsonl");
    for (std::string line; std::getline(in, line);)
        result.push_back(nlohmann::json::parse(line));
    return result;
}

class TrainerTest : public ::testing::Test
{
protected:
    // Made anew for each test, so no test resumes a run that another one left behind.
    fs::path root = testing_sandbox::makeTempFolder("trainer");
    fs::path folder(const std::string& name) const { return root / name; }
};

TEST_F(TrainerTest, ResumedRunEqualsUninterruptedRun)
{
    const SchedulerChoice warmup { "warmup", "step" };
    LineModule whole(warmup);
    const auto finalState = Trainer(optionsFor(folder("whole"), 40)).fit(whole, lineData(6));
    EXPECT_EQ(finalState.step, 40);
    // Six full epochs take 36 steps, and the last 4 fall in epoch 6, counting from 0.
    EXPECT_EQ(finalState.epoch, 6); // 40 steps of 6-batch epochs

    {
        LineModule first(warmup);
        // Step 20 is two batches into epoch 3 and inside the 30-step warm-up, so both the batch
        // position and the schedule have to be restored mid-way.
        EXPECT_EQ(Trainer(optionsFor(folder("split"), 20)).fit(first, lineData(6)).step, 20);
    }
    LineModule second(warmup); // fresh weights: everything comes from the run folder
    Trainer(optionsFor(folder("split"), 40)).fit(second, lineData(6));
    // Exact equality, not closeness: the resumed run has to repeat the same arithmetic.
    EXPECT_TRUE(torch::equal(second.linear->weight, whole.linear->weight));
    EXPECT_TRUE(torch::equal(second.linear->bias, whole.linear->bias));
    EXPECT_DOUBLE_EQ(learningRates(*second.optimizer).front(), learningRates(*whole.optimizer).front());

    // The saved weights are engine-loadable and hold the end state.
    LineModule loaded;
    loadCheckpoint(loaded, (folder("split") / "weights.ckpt").string());
    EXPECT_TRUE(torch::equal(loaded.linear->weight, whole.linear->weight));
}

TEST_F(TrainerTest, InterruptSavesAndTheSameCommandResumes)
{
    LineModule whole;
    Trainer(optionsFor(folder("whole"), 30)).fit(whole, lineData(4));

    LineModule interrupted;
    // With 4-batch epochs, step 9 is the first batch of the third epoch.
    interrupted.interruptAt = 9;
    const auto stopped = Trainer(optionsFor(folder("run"), 30)).fit(interrupted, lineData(4));
    EXPECT_EQ(stopped.step, 9);
    // Read from disk, so the interrupt did not merely stop the loop but saved the step it had
    // reached.
    EXPECT_EQ(RunCheckpoint(folder("run")).readState().step, 9);
    // A leftover partial file would mean that the state was not moved to its final name.
    EXPECT_FALSE(fs::exists(folder("run") / "state.txt.partial"));
    LineModule resumed;
    Trainer(optionsFor(folder("run"), 30)).fit(resumed, lineData(4));
    EXPECT_TRUE(torch::equal(resumed.linear->weight, whole.linear->weight));
}

TEST_F(TrainerTest, LossFallsAndTheLogsHoldStepAndValidationValues)
{
    LineModule module;
    auto options = optionsFor(folder("run"), 24);
    Trainer(options).fit(module, lineData(8));
    const auto lines = records(folder("run"));
    std::vector<double> losses;
    bool sawValidation = false;
    for (const auto& record : lines)
    {
        if (record["stage"] == "train" && record.contains("train/loss"))
        {
            EXPECT_TRUE(record.contains("loss"));
            // One record per training step is expected, 24 for three epochs of 8 batches.
            losses.push_back(record["train/loss"].get<double>());
        }
        if (record["stage"] == "val")
            sawValidation = sawValidation || record.contains("val/loss");
    }
    ASSERT_EQ(losses.size(), 24u);
    EXPECT_LT(losses.back(), 0.5 * losses.front());
    EXPECT_TRUE(sawValidation);
    std::ifstream log(folder("run") / "train.log");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("saved step 24"), std::string::npos);
    EXPECT_NE(text.find("validation at step 24"), std::string::npos);
}

TEST_F(TrainerTest, SchedulersStepPerStepOrPerEpoch)
{
    struct Case
    {
        SchedulerChoice choice;
        double factor; // of the initial rate after 6 steps of 3-batch epochs
    };
    // The rate halves at every second scheduler step. Six steps give three halvings, 0.125;
    // stepping per epoch gives two steps and one halving, 0.5. The warm-up case reads the rate set
    // for the next step, number 7 of 30.
    for (const auto& c : { Case { { "step", "step" }, 0.125 }, Case { { "step", std::nullopt }, 0.5 },
                           Case { { "step", "epoch" }, 0.5 }, Case { { "warmup", "step" }, 7.0 / 30.0 } })
    {
        LineModule module(c.choice);
        // Each case needs its own folder, or it would resume the finished run of the case before.
        Trainer(optionsFor(folder("run-" + c.choice.name + c.choice.interval.value_or("none")), 6))
            .fit(module, lineData(3));
        EXPECT_NEAR(learningRates(*module.optimizer).front(), 0.05 * c.factor, 1e-12)
            << c.choice.name << " " << c.choice.interval.value_or("none");
    }
}

TEST_F(TrainerTest, RunFolderOfTheEarlierToolResumesAtItsStep)
{
    // The earlier tool kept step, seed and seconds, one endless epoch.
    LineModule whole;
    TrainerData<PairBatch> endless;
    endless.train = std::make_shared<LineSource>(0);
    Trainer(optionsFor(folder("whole"), 12)).fit(whole, endless);

    LineModule first;
    Trainer(optionsFor(folder("old"), 5)).fit(first, endless);
    {
        // Replaces the state with the three-line form while the weights and optimiser files stay.
        std::ofstream state(folder("old") / "state.txt", std::ios::trunc);
        state << "step 5\nseed 7\nseconds 12.5\n";
    }
    const auto state = RunCheckpoint(folder("old")).readState();
    // The file names no batch or epoch. In a single endless epoch the batch position equals the
    // step, so 5 is taken for both.
    EXPECT_EQ(state.batch, 5);
    EXPECT_EQ(state.epoch, 0);
    EXPECT_DOUBLE_EQ(state.seconds, 12.5);
    LineModule resumed;
    Trainer(optionsFor(folder("old"), 12)).fit(resumed, endless);
    EXPECT_TRUE(torch::equal(resumed.linear->weight, whole.linear->weight));
}

TEST_F(TrainerTest, ADamagedRunStateIsAnErrorNotAFreshStart)
{
    LineModule first;
    Trainer(optionsFor(folder("run"), 3)).fit(first, lineData(4));
    // An empty file, a line that is no setting, a number with a letter after it, and a state
    // without its step.
    for (const char* damaged : { "", "garbage here\n", "step 3x\nseed 7\nseconds 1\n", "seed 7\nseconds 1\n" })
    {
        std::ofstream(folder("run") / "state.txt", std::ios::trunc) << damaged;
        EXPECT_THROW(RunCheckpoint(folder("run")).readState(), std::runtime_error) << damaged;
        // Resuming such a run must not restart it at step 0 under another seed.
        LineModule resumed;
        // The run folder still holds usable weights, yet fit must stop as well and not carry on
        // from a guessed step.
        EXPECT_THROW(Trainer(optionsFor(folder("run"), 5)).fit(resumed, lineData(4)), std::runtime_error) << damaged;
    }
}

TEST_F(TrainerTest, AStateFileThatCannotBeWrittenIsAnErrorAndKeepsTheLastState)
{
    LineModule module;
    // Leaves a good state at step 3 for the failed save to spare.
    Trainer(optionsFor(folder("run"), 3)).fit(module, lineData(4));
    // Every write to /dev/full fails once the stream flushes, as on a full disk.
    fs::create_symlink("/dev/full", folder("run") / "state.txt.partial");
    RunState state;
    state.step = 4;
    EXPECT_THROW(RunCheckpoint(folder("run")).save(module, *module.optimizer, state), std::runtime_error);
    // An assertion that ends the test here: if the link had been moved into place, the read below
    // would get endless zero bytes from the device.
    ASSERT_FALSE(fs::is_symlink(folder("run") / "state.txt")) << "the unwritten file took the state's place";
    EXPECT_EQ(RunCheckpoint(folder("run")).readState().step, 3);
}

TEST_F(TrainerTest, AResumedRunDrawsFromEveryGeneratorAsAnUninterruptedOne)
{
    // Dropout draws from the tensor library's generator, the batches from the source's own.
    const auto data = [] {
        // Each call makes a new source. One shared between the runs would carry its generator
        // along in memory and hide a state that was not restored.
        TrainerData<PairBatch> stream;
        stream.train = std::make_shared<StreamSource>();
        return stream;
    };
    LineModule whole;
    Trainer(optionsFor(folder("whole"), 8)).fit(whole, data());
    {
        LineModule first;
        // Stops one step short, so the resumed run's single step needs the eighth batch and the
        // eighth dropout draw.
        Trainer(optionsFor(folder("split"), 7)).fit(first, data());
    }
    ASSERT_TRUE(fs::exists(folder("split") / "generators.pt"));
    LineModule resumed; // a fresh module and a fresh source, as in a new process
    Trainer(optionsFor(folder("split"), 8)).fit(resumed, data());
    EXPECT_TRUE(torch::equal(resumed.linear->weight, whole.linear->weight));
    EXPECT_TRUE(torch::equal(resumed.linear->bias, whole.linear->bias));
}

TEST_F(TrainerTest, ARunSavedWithoutGeneratorStateGoesOnAndSaysSo)
{
    LineModule first;
    Trainer(optionsFor(folder("run"), 5)).fit(first, lineData(4));
    fs::remove(folder("run") / "generators.pt");
    LineModule resumed;
    // Unlike a damaged state file, missing generator state does not stop the run: it goes on from
    // step 5 to 7 and the log tells of it.
    EXPECT_EQ(Trainer(optionsFor(folder("run"), 7)).fit(resumed, lineData(4)).step, 7);
    std::ifstream log(folder("run") / "train.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("no generator state in " + folder("run").string() + " (a run of an earlier version)"),
              std::string::npos)
        << text;
    EXPECT_TRUE(fs::exists(folder("run") / "generators.pt")); // saved from then on
}

TEST_F(TrainerTest, TheWeightAverageFollowsEveryStepIsSavedBesideTheWeightsAndResumes)
{
    constexpr double decay = 0.75;
    auto options = optionsFor(folder("whole"), 6);
    options.ema_decay = decay;
    RecordingModule whole;
    // Copied before training, because the average starts from the first weights and training
    // changes them in place.
    const auto start = whole.linear->weight.detach().clone();
    Trainer(options).fit(whole, lineData(4));
    ASSERT_EQ(whole.weights.size(), 6u);
    auto expected = start;
    for (const auto& weights : whole.weights)
        expected = decay * expected + (1.0 - decay) * weights;

    // The engine's loader takes the average as it takes the weights.
    LineModule averaged;
    loadCheckpoint(averaged, (folder("whole") / "ema.ckpt").string());
    EXPECT_TRUE(torch::allclose(averaged.linear->weight, expected, 1e-6, 1e-7));
    // Guards the check above: it would prove little if the average were nearly the same as the
    // weights.
    EXPECT_FALSE(torch::allclose(averaged.linear->weight, whole.linear->weight, 1e-3, 1e-4));

    auto first = optionsFor(folder("split"), 3);
    first.ema_decay = decay;
    {
        LineModule module;
        Trainer(first).fit(module, lineData(4));
    }
    // The same options with a higher limit, so the decay stays as it was in the first half.
    first.max_steps = 6;
    LineModule resumed;
    Trainer(first).fit(resumed, lineData(4));
    LineModule resumedAverage;
    loadCheckpoint(resumedAverage, (folder("split") / "ema.ckpt").string());
    // An average started afresh from the weights at step 3 would miss the earlier steps and differ
    // here.
    EXPECT_TRUE(torch::equal(resumedAverage.linear->weight, averaged.linear->weight));
}

TEST(LearningRateSchedule, WarmsUpThenDecaysToTheFinalShareAtTheTotalStepCount)
{
    struct Case
    {
        const char* decay;
        int64_t step;
        double factor;
    };
    // 10 warm-up steps, then 100 to the end: step 60 is halfway.
    const double halfwayCosine = 0.1 + 0.9 * 0.5 * (1.0 + std::cos(M_PI * 0.5));
    // Warm-up gives (step + 1) / 10, so step 0 is at 0.1 and step 9 at full rate. After it,
    // progress is (step - 10) / 100; the exponential factor at step 60 is 0.1 to the power 0.5.
    // Past step 110 the factor stays at the final share.
    for (const auto& c :
         { Case { "none", 0, 0.1 }, Case { "none", 4, 0.5 }, Case { "none", 500, 1.0 }, Case { "cosine", 4, 0.5 },
           Case { "cosine", 10, 1.0 }, Case { "cosine", 60, halfwayCosine }, Case { "cosine", 110, 0.1 },
           Case { "cosine", 900, 0.1 }, Case { "exponential", 9, 1.0 }, Case { "exponential", 60, std::sqrt(0.1) },
           Case { "exponential", 110, 0.1 }, Case { "exponential", 2000, 0.1 } })
    {
        const LearningRateSchedule schedule { 10, c.decay, 110, 0.1 };
        EXPECT_NEAR(schedule.factor(c.step), c.factor, 1e-12) << c.decay << " at step " << c.step;
    }

    struct Refusal
    {
        LearningRateSchedule schedule;
        const char* message;
    };
    // A total equal to the warm-up leaves no steps to decay over. A final share of 0 is refused
    // for the exponential alone, as powers of zero give no gradual decay; the cosine can end at 0.
    for (const auto& r :
         { Refusal { { 10, "linear", 110, 0.1 }, "unknown decay 'linear' (none, cosine, exponential)" },
           Refusal { { 10, "cosine", 0, 0.1 },
                     "decay 'cosine' needs total_steps, the planned total step count, above warmup_steps" },
           Refusal { { 10, "exponential", 10, 0.1 },
                     "decay 'exponential' needs total_steps, the planned total step count, above "
                     "warmup_steps" },
           Refusal { { 10, "exponential", 110, 0.0 }, "final_lr_ratio must be above 0 and at most 1" },
           Refusal { { 10, "cosine", 110, 1.5 }, "final_lr_ratio must be from 0 to 1" } })
    {
        try
        {
            r.schedule.check();
            // Reached when check() accepted a schedule it should refuse.
            ADD_FAILURE() << "accepted: " << r.message;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
    EXPECT_NO_THROW((LearningRateSchedule { 10, "cosine", 110, 0.0 }.check()));

    // The optimiser runs each step at the schedule's rate, a resumed run's too.
    auto weight = torch::zeros({ 2 }, torch::requires_grad());
    torch::optim::SGD optimizer({ weight }, torch::optim::SGDOptions(0.5));
    const LearningRateSchedule cosine { 10, "cosine", 110, 0.1 };
    ScheduledLR scheduler(optimizer, cosine);
    for (int64_t step = 0; step < 70; ++step)
    {
        // The rate is read before the scheduler moves on, so the constructor must already have set
        // the one for step 0, 0.5 * 0.1.
        EXPECT_NEAR(learningRates(optimizer).front(), 0.5 * cosine.factor(step), 1e-12) << step;
        scheduler.step();
    }
}

TEST(ProgressDisplay, LineShowsStageStepLossRateAndTimeLeft)
{
    // 30 steps remain at 2 per second, which makes 15 seconds.
    EXPECT_EQ(ProgressDisplay::format("train", 10, 40, 0.25, 2.0), "train 10/40 loss 0.25 2.00 steps/s left 0:00:15");
    // With a total of 0 the line has neither a total nor a time left, and without a loss that part
    // is dropped too.
    EXPECT_EQ(ProgressDisplay::format("test0", 3, 0, std::nullopt, 0.5), "test0 3 0.50 steps/s");
    std::ostringstream out;
    // The false selects plain lines instead of one line redrawn in place, and 5 is the number of
    // steps between lines.
    ProgressDisplay plain(out, false, 5);
    plain.start("train", 0, 12);
    for (int64_t step = 1; step <= 12; ++step)
        plain.update(step, 1.0);
    // Step 12 is not a multiple of 5, so its line depends on the display knowing the total or on
    // this call.
    plain.finish();
    const auto text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3); // steps 5, 10 and the last
    EXPECT_EQ(text.find('\r'), std::string::npos);
}
}
}
