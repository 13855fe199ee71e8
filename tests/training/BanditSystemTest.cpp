/*
 * Checks the training system from its configuration parsers through validation, test and
 * prediction to saving and loading weights. tinyConfig describes a separator small enough to run
 * untrained on the CPU, and batchOf makes repeatable noise stems with their mixture, so the tests
 * compare names, files and relations between tensors rather than separation quality. Validation
 * and test steps gather metrics that reach the log when a loader or epoch ends. predict_step
 * obtains stems as get_stems does, scores those with a reference and writes a folder per track, so
 * an output path is set before it runs.
 */
#include "training/bandit/BanditTrainingSystem.h"

#include "common/TestSandbox.h"
#include "models/bandsplit/Separators.h"
#include "models/common/CheckpointLoader.h"
#include "training/NameRegistry.h"
#include "training/trainer/WeightFile.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pexora
{
namespace
{
namespace fs = std::filesystem;

// A tiny separator of stems a, b, c and a configuration around it.
YAML::Node tinyConfig(const std::vector<std::string>& stems = { "a", "b", "c" })
{
    // The numbers depend on each other: an FFT of 64 gives 64 / 2 + 1 = 33 bins, which the bands
    // [0, 10] and [10, 33] cover without a gap. At 8000 Hz the fader's chunk is 0.032 * 8000 = 256
    // samples and its hop 128, so batches of 300 samples need more than one chunk and those of 100
    // are shorter than one.
    YAML::Node config = YAML::Load(R"(
model:
  name: BandSplitSeparator
  kwargs:
    in_channels: 1
    band_specs: [[0, 10], [10, 33]]
    sample_rate: 8000
    fft_size: 64
    hop_length: 16
    tf_num_layers: 1
    feature_dim: 4
    tf_hidden_dim: 4
    mlp_dim: 4
loss:
  name: MultiStemLoss
  kwargs: {name: L1Loss, kwargs: {}}
metrics:
  main:
    snr: {name: SignalNoiseRatio, kwargs: {}}
  test:
    snr: {name: SignalNoiseRatio, kwargs: {}}
    sisnr: {name: ScaleInvariantSignalNoiseRatio, kwargs: {}}
    sdr: {name: SignalDistortionRatio, kwargs: {}}
prediction:
  fader: {name: LinearFader, kwargs: {chunk_size_second: 0.032, hop_size_second: 0.016, sample_rate: 8000, batch_size: 4}}
optimizer:
  optimizer: {name: Adam, kwargs: {lr: 0.001}}
)");
    config["model"]["kwargs"]["stems"] = stems;
    return config;
}

TrainingBatch batchOf(const std::vector<std::string>& stems, int64_t items, int64_t samples,
                      const std::vector<std::string>& tracks)
{
    // Reseeding on each call makes equal arguments give equal audio, whatever ran before.
    torch::manual_seed(11);
    TrainingBatch batch;
    // Starts at zero and gathers each stem, so the mixture is the exact sum of the references.
    // With no stems it stays silent, which is enough for tests that look only at names or files.
    auto mixture = torch::zeros({ items, 2, samples });
    for (const auto& stem : stems)
    {
        auto signal = 0.1 * torch::randn({ items, 2, samples });
        mixture += signal;
        batch.stem_audio.emplace_back(stem, signal);
    }
    // The mixture goes in front, where tests read it with front() whatever stems were asked for.
    batch.stem_audio.insert(batch.stem_audio.begin(), { "mixture", mixture });
    batch.track_id = tracks;
    return batch;
}

// Returns an empty string when nothing is thrown. Searching that for an expected word finds
// nothing, so a missing exception fails the caller's check too.
std::string errorOf(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

TEST(BanditParsers, NamesResolveInOrderAndUnknownNamesFailNamingThem)
{
    EXPECT_THROW(parse_model_config(YAML::Load("{name: Nothing}")), NameNotFound);
    EXPECT_THROW(parse_loss_config(YAML::Load("{name: Nothing}")), NameNotFound); // no kwargs needed to fail
    EXPECT_THROW(get_metric(YAML::Load("{name: Nothing}")), NameNotFound);
    EXPECT_THROW(parse_fader_config(YAML::Load("{name: Nothing}")), NameNotFound);
    EXPECT_THROW(get_optimizer_class("Nothing"), NameNotFound);
    EXPECT_THROW(parse_loss_config(YAML::Load("{name: L1Loss}")), std::out_of_range); // kwargs read after a match
    // The message has to contain the unknown key itself, so that a typing error in a long
    // configuration can be found.
    EXPECT_NE(
        errorOf([] {
            parse_fader_config(YAML::Load(
                "{name: LinearFader, kwargs: {chunk_size_second: 1, hop_size_second: 1, sample_rate: 8, extra: 1}}"));
        }).find("extra"),
        std::string::npos);

    // Metrics keep the order of the configuration. Sorting by name would give sdr, sisnr, snr,
    // exactly the reverse, and both index checks would fail.
    const auto collection = parse_metric_config(tinyConfig()["metrics"]["test"]);
    ASSERT_EQ(collection->items().size(), 3u);
    EXPECT_EQ(collection->items()[0].first, "snr");
    EXPECT_EQ(collection->items()[2].first, "sdr");
}

TEST(BanditParsers, OptimizerSetupAndSchedulerInterval)
{
    auto weight = torch::zeros({ 3 }, torch::requires_grad());
    // A section without a scheduler is valid and leaves lr_scheduler empty.
    const auto plain = parse_optimizer_config(
        YAML::Load("{optimizer: {name: AdamW, kwargs: {lr: 0.01, betas: [0.8, 0.9]}}}"), { weight });
    EXPECT_FALSE(plain.lr_scheduler);
    EXPECT_DOUBLE_EQ(learningRates(*plain.optimizer).front(), 0.01);

    struct Case
    {
        const char* scheduler;
        std::optional<std::string> interval;
    };
    // All three sections ask for the interval "step", but only the warmup scheduler carries it
    // into the setup; the other two leave it unset. Passing the key through for every scheduler
    // would change when StepLR and ExponentialLR advance.
    for (const auto& c : { Case { "{name: StepLR, kwargs: {step_size: 2}, interval: step}", std::nullopt },
                           Case { "{name: ExponentialLR, kwargs: {gamma: 0.5}, interval: step}", std::nullopt },
                           Case { "{name: LinearWarmupLR, kwargs: {warmup_steps: 4}, interval: step}", "step" } })
    {
        auto section = YAML::Load("{optimizer: {name: SGD, kwargs: {lr: 1.0}}}");
        section["scheduler"] = YAML::Load(c.scheduler);
        const auto setup = parse_optimizer_config(section, { weight });
        ASSERT_TRUE(setup.lr_scheduler) << c.scheduler;
        EXPECT_EQ(setup.lr_scheduler->interval, c.interval) << c.scheduler;
    }
    // An unknown scheduler raises out_of_range, unlike an unknown optimizer, which raises
    // NameNotFound. Code that catches one does not catch the other.
    auto unknown = YAML::Load("{optimizer: {name: SGD, kwargs: {lr: 1.0}}, scheduler: {name: Nothing, kwargs: {}}}");
    EXPECT_THROW(parse_optimizer_config(unknown, { weight }), std::out_of_range);
}

TEST(BanditTrainingSystem, DictionaryFormWeightsLoadInTheEnginesSeparator)
{
    BanditTrainingSystem system(tinyConfig());
    const auto folder = testing_sandbox::makeTempFolder("bandit-weights");
    writeWeightFile(system.network(), folder / "weights.ckpt");
    // The engine's separator is built on its own from the same kwargs, so its initial weights are
    // unrelated to the trained ones. Equality afterwards can come only from the file, and holds
    // only if both sides use the same parameter names.
    BandSplitSeparator engine(SeparatorOptions::fromYaml(tinyConfig()["model"]["kwargs"]));
    loadCheckpoint(engine, (folder / "weights.ckpt").string());
    const auto& trained = system.network().named_parameters();
    for (const auto& item : engine.named_parameters())
        EXPECT_TRUE(torch::equal(item.value(), trained[item.key()])) << item.key();
}

TEST(BanditTrainingSystem, StagePrefixesOfValidationAndTestLoaders)
{
    const auto folder = testing_sandbox::makeTempFolder("bandit-prefixes");
    TrainingLog log(folder);
    BanditTrainingSystem system(tinyConfig(), 1.0, true);
    // The log is attached before the first step, since the steps report through it.
    system.attachTrainer(&log, torch::kCPU);
    auto batch = batchOf({ "a", "b", "c" }, 1, 160, { "t" });
    struct Case
    {
        int64_t loader;
        const char* expected;
    };
    // Validation loader 0 has the plain prefix "val", and later ones add their index. The index 12
    // shows that the whole number is used, not one digit. Running the loaders in turn within one
    // epoch also makes each change of loader flush the metrics of the one before.
    for (const auto& c : { Case { 0, "val/loss" }, Case { 1, "val1/loss" }, Case { 12, "val12/loss" } })
    {
        system.validation_step(batch, 0, c.loader);
        EXPECT_TRUE(log.latest(c.expected)) << c.expected;
    }
    // Loader 12 has no successor to trigger its flush, so its metrics appear only once the epoch
    // ends.
    system.on_validation_epoch_end();
    EXPECT_TRUE(log.latest("val12/a/snr"));
    EXPECT_TRUE(log.latest("val/b/snr")); // flushed when loader 1 began
    // Test prefixes carry the index for loader 0 as well, giving "test0" where validation has
    // "val". The sdr metric is configured for the test stage alone, so finding it also shows that
    // the stage used its own metrics.
    for (const auto& c : { Case { 0, "test0/c/sdr" }, Case { 1, "test1/c/sdr" } })
    {
        system.test_step(batch, 0, c.loader);
        system.on_test_epoch_end();
        EXPECT_TRUE(log.latest(c.expected)) << c.expected;
    }
}

TEST(BanditTrainingSystem, ResidualAndStemCombinations)
{
    BanditTrainingSystem system(tinyConfig());
    system.set_predict_output_path(testing_sandbox::makeTempFolder("bandit-stems"));
    // Without references the mixture is silence, so the residual expected below is simply -(a + b
    // + c).
    const auto batch = batchOf({}, 1, 200, { "song" });
    PredictionOptions options;
    options.add_residual = true;
    auto withResidual = system.get_stems(batch, 0, 0, options);
    std::vector<std::string> names;
    for (const auto& [name, tensor] : withResidual)
        names.push_back(name);
    ASSERT_EQ(names, (std::vector<std::string> { "a", "b", "c", "residual" }));
    // Index 0 drops the batch dimension, because get_stems returns the stems of a single item.
    const auto mixture = batch.stem_audio.front().second[0];
    const auto& a = withResidual[0].second;
    const auto& b = withResidual[1].second;
    const auto& c = withResidual[2].second;
    EXPECT_TRUE(torch::allclose(withResidual[3].second, mixture - (a + b + c), 1e-5, 1e-6));

    options.add_residual = false;
    options.add_stem_combinations = true;
    const auto combined = system.get_stems(batch, 0, 0, options);
    names.clear();
    for (const auto& [name, tensor] : combined)
        names.push_back(name);
    // Three stems give 2^3 - 1 = 7 non-empty subsets. They are ordered by size and then by stem
    // order, so index 4 is a+c and index 6 the sum of all three.
    ASSERT_EQ(names, (std::vector<std::string> { "a", "b", "c", "a+b", "a+c", "b+c", "a+b+c" }));
    EXPECT_TRUE(torch::allclose(combined[4].second, combined[0].second + combined[2].second));
    EXPECT_TRUE(torch::allclose(combined[6].second, combined[0].second + combined[1].second + combined[2].second));
}

TEST(BanditTrainingSystem, PredictionWritesOneFolderPerTrackAndRefusesUnsafeOrRepeatedNames)
{
    const auto out = testing_sandbox::makeTempFolder("bandit-predict");
    BanditTrainingSystem system(tinyConfig());
    system.set_predict_output_path(out);
    // Only the last part of a track id names the folder: "musdb/test/Song One" is written to "Song
    // One".
    auto batch = batchOf({ "a" }, 2, 300, { "musdb/test/Song One", "musdb/test/Song Two" });
    const auto scores = system.predict_step(batch, 0, 0, PredictionOptions {});
    EXPECT_EQ(scores.size(), 1u); // only a has a reference
    EXPECT_TRUE(fs::exists(out / "Song One" / "b.wav"));
    EXPECT_TRUE(fs::exists(out / "Song Two" / "c.wav"));
    // Scores are kept in file names that start with the stem and metric. One match means that the
    // scored stem left a single such file for this track.
    int scoredFiles = 0;
    for (const auto& entry : fs::directory_iterator(out / "Song Two"))
        scoredFiles += entry.path().filename().string().rfind("a_snr=", 0) == 0;
    EXPECT_EQ(scoredFiles, 1);

    // Each name is unusable as a folder of its own. "x/" leaves an empty last part, and the
    // explicit length 3 keeps the zero byte inside the string, where a plain literal would end at
    // "a". "Song One" is well formed but was already written by the prediction above.
    for (const std::string& bad :
         std::vector<std::string> { "", ".", "..", "x/", std::string("a\0b", 3), "back\\slash", "Song One" })
    {
        auto single = batchOf({}, 1, 100, { "musdb/" + bad });
        // Equal counts before and after show that the name is refused before a folder is made, not
        // after a partial write.
        const auto before = std::distance(fs::directory_iterator(out), fs::directory_iterator());
        EXPECT_THROW(system.predict_step(single, 0, 0, PredictionOptions {}), std::invalid_argument) << bad;
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), before) << bad;
    }
    // The ids differ, but both end in "Same" and would share a folder. The check covers the whole
    // batch before the first item is written, so not even one "Same" folder is left.
    auto twice = batchOf({}, 2, 100, { "x/Same", "y/Same" });
    EXPECT_THROW(system.predict_step(twice, 0, 0, PredictionOptions {}), std::invalid_argument);
    EXPECT_FALSE(fs::exists(out / "Same"));
}

// Test metrics of tinyConfig over one estimate and reference pair.
NamedTensors scoresOf(const torch::Tensor& first, const torch::Tensor& second)
{
    // A new collection for each call keeps one pair's values from being averaged into the next.
    auto collection = parse_metric_config(tinyConfig()["metrics"]["test"]);
    // The metrics expect a leading batch dimension, and the first argument takes the estimate's
    // place. Calling with the pair exchanged gives the values a wrong order would produce.
    collection->update(first.unsqueeze(0), second.unsqueeze(0));
    NamedTensors values;
    for (auto& [name, value] : collection->compute())
        values.emplace_back(name, value);
    return values;
}

TEST(BanditTrainingSystem, PredictionScoresTakeTheEstimateFirstAndFoldBothSidesAlike)
{
    BanditTrainingSystem system(tinyConfig());
    system.set_predict_output_path(testing_sandbox::makeTempFolder("bandit-scores"));
    struct Case
    {
        bool folded;
        const char* first;
        const char* second;
    };
    // The track names differ between the cases because both write to one output folder, where a
    // repeated name is refused.
    for (const auto& c : { Case { false, "x/One", "x/Two" }, Case { true, "y/Three", "y/Four" } })
    {
        const auto batch = batchOf({ "a" }, 2, 300, { c.first, c.second });
        PredictionOptions options;
        options.fold_batch_into_channels = c.folded;
        const auto scores = system.predict_step(batch, 0, 0, options);
        // The last item's (the only one when folded) estimate and reference.
        const auto estimate = namedTensor(system.get_stems(batch, 0, 0, options), "a", "stems");
        auto reference = namedTensor(batch.stem_audio, "a", "batch");
        // Folding turns two items of two channels into one item of four, so the reference becomes
        // 4 x 300. Unfolded, it is the second item alone, 2 x 300, since the stems and scores
        // belong to the last item.
        reference = c.folded ? reference.reshape({ -1, reference.size(-1) }) : reference[1];
        ASSERT_EQ(estimate.sizes(), reference.sizes()) << "folded " << c.folded;
        const auto expected = scoresOf(estimate, reference);
        const auto swapped = scoresOf(reference, estimate);
        // sisnr is left out: by its usual definition it depends only on how well the two signals
        // correlate, so exchanging them would not change it. snr takes its signal power from the
        // reference and does tell the order.
        for (const auto* metric : { "snr", "sdr" })
        {
            const double value = namedTensor(scores.at("a"), metric, "scores").item<double>();
            EXPECT_NEAR(value, namedTensor(expected, metric, "expected").item<double>(), 1e-4)
                << metric << ", folded " << c.folded;
            // Guards the check above: if both orders gave nearly the same value, matching the
            // expected one would prove nothing.
            EXPECT_GT(std::abs(value - namedTensor(swapped, metric, "swapped").item<double>()), 1e-2)
                << metric << ", folded " << c.folded;
        }
    }
}

TEST(BanditTrainingSystem, LoadStateDictHonoursStrict)
{
    BanditTrainingSystem system(tinyConfig());
    std::map<std::string, torch::Tensor> state;
    // A constant 0.5 everywhere makes a loaded parameter easy to tell from its initial value.
    for (const auto& item : system.named_parameters())
        state[item.key()] = torch::full_like(item.value(), 0.5);
    for (const auto& item : system.named_buffers())
        state[item.key()] = item.value().clone();
    // This must be a copy, as erasing the entry destroys the key it was read from. The buffers
    // were added above so that this key is the only one missing.
    const auto dropped = state.begin()->first;
    state.erase(dropped);
    state["model.extra"] = torch::zeros({ 1 });
    // The misshapen key must be neither the dropped nor the extra one, so that each problem has
    // its own name to look for. If "model.extra" happens to sort second from last, the second key
    // of the map is taken instead.
    auto shaped = std::prev(state.end(), 2)->first; // some other key, given the wrong shape
    if (shaped == "model.extra")
        shaped = std::next(state.begin())->first;
    state[shaped] = torch::zeros({ 7, 7, 7 });

    // Strict loading gathers all three problems into one message rather than stopping at the
    // first.
    const auto message = errorOf([&] { system.load_state_dict(state, true); });
    EXPECT_NE(message.find(dropped), std::string::npos) << message;
    EXPECT_NE(message.find("model.extra"), std::string::npos) << message;
    EXPECT_NE(message.find(shaped), std::string::npos) << message;

    // Without strict the same state loads as far as it can, and each problem lands in its own
    // list. The dropped and misshapen parameters are skipped below because the state held no
    // usable value for them.
    const auto report = system.load_state_dict(state, false);
    EXPECT_EQ(report.missing, std::vector<std::string> { dropped });
    EXPECT_EQ(report.unexpected, std::vector<std::string> { "model.extra" });
    EXPECT_EQ(report.mismatched, std::vector<std::string> { shaped });
    for (const auto& item : system.named_parameters())
        if (item.key() != dropped && item.key() != shaped)
        {
            EXPECT_TRUE(torch::all(item.value() == 0.5).item<bool>()) << item.key();
        }
}
}
}
