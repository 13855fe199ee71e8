/*
 * Runs the training command as a separate process on a tiny synthetic corpus and checks what it
 * leaves behind: exit status, metrics.jsonl, weights.ckpt and predicted audio. makeCorpus writes
 * the audio, writeConfig a configuration that points at it, and run starts the command. The
 * subcommands build on each other through the run folder, so fit has to come before test and
 * predict. One case hands the trained weights to the separation engine, and two others need no
 * trained model.
 */
#include "common/EngineJob.h"
#include "common/TestSandbox.h"
#include "models/common/CheckpointLoader.h"
#include "service/AudioFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

namespace
{
namespace fs = std::filesystem;
using namespace pexora;

// The order matters: writeEntry pairs these names with its frequencies by index.
const std::vector<std::string> musdbStems = { "vocals", "bass", "drums", "other" };
constexpr int rate = 44100;

// Stems a small network can tell apart: tones in separate bands and noise,
// at levels and phases drawn per entry.
void writeEntry(const fs::path& folder, int64_t samples, int64_t seed)
{
    // The generator is seeded per entry, so the same seed gives the same audio on each run.
    fs::create_directories(folder);
    auto generator = at::make_generator<at::CPUGeneratorImpl>(seed);
    const auto t = torch::arange(samples, torch::kFloat32) / static_cast<double>(rate);
    auto mixture = torch::zeros({ 2, samples });
    // One value for each of musdbStems; 0.0 marks the stem made of noise, here the drums.
    const double frequencies[] = { 3000.0, 150.0, 0.0, 9000.0 };
    for (size_t k = 0; k < musdbStems.size(); ++k)
    {
        // Between 0.05 and 0.15.
        const double level = 0.05 + 0.1 * torch::rand({ 1 }, generator).item<double>();
        torch::Tensor signal;
        if (frequencies[k] == 0.0)
            signal = level * torch::randn({ 2, samples }, generator);
        else
        {
            const double phase = 6.28 * torch::rand({ 1 }, generator).item<double>();
            // expand just repeats one channel as a view, so clone gives both channels memory of
            // their own. Tones are thus equal left and right, while the noise differs.
            signal = level * torch::sin(t * (2.0 * M_PI * frequencies[k]) + phase).expand({ 2, samples }).clone();
        }
        // The mixture is the sum of the very signals written as stems.
        mixture += signal;
        writeStemFile(folder / (musdbStems[k] + ".wav"), signal, rate, StemFormat::Wav);
    }
    writeStemFile(folder / "mixture.wav", mixture, rate, StemFormat::Wav);
}

// The excerpt form for training and validation, 50 short test tracks.
fs::path makeCorpus()
{
    // The seeds 0 to 3, 100 and 200 to 249 do not overlap, so no two entries hold the same audio.
    // Test tracks have 3000 samples against 2048 for the excerpts, so a length taken from the
    // wrong set would show.
    const auto root = testing_sandbox::makeTempFolder("musdb");
    for (int i = 0; i < 4; ++i)
        writeEntry(root / "excerpts" / "vocals" / "train" / ("e" + std::to_string(i)), 2048, i);
    writeEntry(root / "excerpts" / "vocals" / "val" / "v0", 2048, 100);
    for (int i = 0; i < 50; ++i)
        writeEntry(root / "tracks" / "test" / ("Test " + std::to_string(i)), 3000, 200 + i);
    return root;
}

fs::path writeConfig(const fs::path& corpus)
{
    const auto file = corpus / "train.yaml";
    // The bands join without a gap and end at 33, the number of bins of a 64-point FFT (64 / 2 +
    // 1); a change of fft_size needs new band_specs. The fixed seed matters to the comparison of a
    // resumed run with an unbroken one. The stream is a temporary, so the file is closed before
    // its path is returned.
    std::ofstream(file) << R"(system: bandit
seed: 3
trainer:
  gradient_clip_val: 5.0
  save_minutes: 100
  log_every_n_steps: 10
data:
  corpus: musdb18
  corpus_root: )" << corpus.string()
                        << R"(
  target_stem: vocals
  batch_size: 2
  worker_count: 0
  train_options: {dataset_length: 8}
model:
  name: MultiStemSeparator
  kwargs:
    in_channels: 1
    stems: [vocals, bass, drums, other]
    band_specs: [[0, 4], [4, 12], [12, 33]]
    sample_rate: 44100
    fft_size: 64
    hop_length: 16
    tf_num_layers: 1
    feature_dim: 8
    tf_hidden_dim: 8
    mlp_dim: 16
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
  fader: {name: OverlapAddFader, kwargs: {window_type: hann, chunk_size_second: 0.02, hop_size_second: 0.01, sample_rate: 44100, batch_size: 8}}
optimizer:
  optimizer: {name: Adam, kwargs: {lr: 0.01}}
)";
    return file;
}

int run(const std::string& arguments)
{
    // The arguments go to the shell as they are, so callers put paths in single quotes. Just
    // standard output is discarded: error messages still reach the test log.
    const auto command = std::string("'") + VORAMI_TRAIN_COMMAND + "' " + arguments + " > /dev/null";
    return std::system(command.c_str());
}

std::vector<nlohmann::json> records(const fs::path& run)
{
    std::vector<nlohmann::json> result;
    std::ifstream in(run / "metrics.jsonl");
    // A damaged line makes parse throw and fails the test, so the log has to be valid JSON line by
    // line.
    for (std::string line; std::getline(in, line);)
        result.push_back(nlohmann::json::parse(line));
    return result;
}

TEST(TrainCommand, FitResumesValidatesTestsAndPredictsOnATinyCorpus)
{
    const auto corpus = makeCorpus();
    const auto config = writeConfig(corpus);
    const auto whole = corpus / "whole";
    const auto split = corpus / "split";
    // Ends with the --run option, so the quoted run folder has to follow directly.
    const auto base = "--config '" + config.string() + "' --threads 2 --run ";
    ASSERT_EQ(run("fit " + base + "'" + whole.string() + "' --max-steps 40"), 0);

    std::vector<double> losses;
    std::set<std::string> keys;
    for (const auto& record : records(whole))
    {
        for (const auto& [key, value] : record.items())
            keys.insert(key);
        if (record.contains("loss")) // step records (epoch records hold the means)
            losses.push_back(record["train/loss"].get<double>());
    }
    // One record for each step, although log_every_n_steps is 10. The averages below rely on this
    // count for their indices.
    ASSERT_EQ(losses.size(), 40u);
    double first = 0.0, last = 0.0;
    // Averages steps 1 to 5 and 36 to 40, since single batches are noisy; the loss has to drop by
    // more than a fifth.
    for (int i = 0; i < 5; ++i)
    {
        first += losses[i] / 5;
        last += losses[35 + i] / 5;
    }
    EXPECT_LT(last, 0.8 * first) << "first five " << first << ", last five " << last;
    for (const auto* key : { "loss", "train/loss", "val/loss", "train/vocals/snr", "val/drums/snr" })
        EXPECT_TRUE(keys.count(key)) << key;

    // --max-steps is the total for the run, not an addition: the second call continues from 20 and
    // stops at 40, like the unbroken run.
    ASSERT_EQ(run("fit " + base + "'" + split.string() + "' --max-steps 20"), 0);
    ASSERT_EQ(run("fit " + base + "'" + split.string() + "' --max-steps 40"), 0);
    const auto wholeWeights = readCheckpoint((whole / "weights.ckpt").string());
    const auto splitWeights = readCheckpoint((split / "weights.ckpt").string());
    ASSERT_EQ(wholeWeights.size(), splitWeights.size());
    // Compares the weights exactly, without a tolerance, so whatever affects the steps after a
    // resume has to be restored. Equal sizes plus at(), which throws on an unknown name, also show
    // that both hold the same tensors.
    for (const auto& [name, tensor] : wholeWeights)
        EXPECT_TRUE(torch::equal(tensor, splitWeights.at(name))) << name;

    // Uses the finished run's folder; its records are then searched for a score of the test stage.
    ASSERT_EQ(run("test " + base + "'" + whole.string() + "'"), 0);
    bool tested = false;
    for (const auto& record : records(whole))
        tested = tested || (record["stage"] == "test" && record.contains("test0/bass/sdr"));
    EXPECT_TRUE(tested);

    const auto out = corpus / "predicted";
    ASSERT_EQ(run("predict " + base + "'" + whole.string() + "' --output '" + out.string() + "'"), 0);
    int trackFolders = 0;
    for (const auto& track : fs::directory_iterator(out))
    {
        ++trackFolders;
        // One file for each of the four stems; a copy of the mixture would make five.
        EXPECT_EQ(std::distance(fs::directory_iterator(track.path()), fs::directory_iterator()), 4) << track.path();
    }
    EXPECT_EQ(trackFolders, 50);
    // One track stands for the rest here: predictions keep the input's sample rate and its exact
    // length of 3000 samples.
    for (const auto& file : fs::directory_iterator(out / "Test 7"))
    {
        const auto audio = readAudioFile(file.path());
        EXPECT_EQ(audio.sampleRate, rate);
        EXPECT_EQ(audio.samples.size(1), 3000);
    }
}

TEST(TrainCommand, TheBandSplitSystemsCheckpointSeparatesInTheEngine)
{
    const auto corpus = makeCorpus();
    const auto config = writeConfig(corpus);
    const auto trained = corpus / "run";
    // Three steps are enough, since this is about the checkpoint fitting the engine's network and
    // not about quality.
    ASSERT_EQ(run("fit --config '" + config.string() + "' --threads 2 --run '" + trained.string() + "' --max-steps 3"),
              0);

    // The engine's configuration of the same network: the training
    // configuration's model options (it names MultiStemSeparator, the
    // dictionary form) as the model section the engine builds its
    // BandSplitSeparator from.
    const auto training = YAML::LoadFile(config.string());
    YAML::Node engine;
    // Shorter than the 3000 samples of the mixture, so the track does not fit into one chunk and
    // the length check below covers the joining too.
    engine["audio"]["chunk_size"] = 2048;
    engine["audio"]["num_channels"] = 2;
    engine["audio"]["sample_rate"] = rate;
    // Taken from the training file instead of typed again, so both networks get the same sizes and
    // the weights match.
    engine["model"] = training["model"]["kwargs"];
    engine["training"]["instruments"] = musdbStems;
    // A default node is written as an explicit null: no single target is named.
    engine["training"]["target_instrument"] = YAML::Node();
    engine["training"]["use_amp"] = false;
    engine["inference"]["batch_size"] = 2;
    engine["inference"]["num_overlap"] = 2;
    ASSERT_EQ(training["model"]["name"].as<std::string>(), "MultiStemSeparator");
    const auto engineConfig = corpus / "band_split_engine.yaml";
    std::ofstream(engineConfig) << YAML::Dump(engine) << "\n";

    const auto mixture = corpus / "tracks" / "test" / "Test 3" / "mixture.wav";
    const auto stems = separateWithTheEngine(engineConfig, trained / "weights.ckpt", "band_split_rnn", mixture);
    ASSERT_EQ(stems.size(), musdbStems.size());
    std::vector<std::string> names;
    for (const auto& stem : stems)
    {
        names.push_back(stem.stem().string());
        const auto audio = readAudioFile(stem).samples;
        EXPECT_EQ(audio.size(1), 3000) << stem;
        // Checked apart from the level, so a NaN or infinite output is reported as such.
        EXPECT_TRUE(torch::isfinite(audio).all().item<bool>()) << stem;
        // Output of pure zeros would pass the checks on length and finite values.
        EXPECT_GT(audio.abs().max().item<double>(), 0.0) << stem;
    }
    // Alphabetical, not in the order of musdbStems.
    EXPECT_EQ(names, (std::vector<std::string> { "bass", "drums", "other", "vocals" }));
}

TEST(TrainCommand, AMisspelledSectionOfTheRoformerSystemIsNamed)
{
    const auto folder = testing_sandbox::makeTempFolder("misspelled-section");
    // The model file and the corpus named in this configuration are not created, so the misspelled
    // section has to be noticed before either is needed.
    const auto config = folder / "train.yaml";
    // "trainer" misspelled: its clipping and saving would silently fall back to defaults.
    std::ofstream(config) << "system: roformer\nseed: 5\ntrainr:\n  gradient_clip_val: 1.0\n"
                          << "model:\n  config: " << (folder / "model.yaml").string() << "\n"
                          << "optimizer:\n  lr: 1.0e-3\n"
                          << "data:\n  corpus: " << (folder / "corpus").string() << "\n";
    const auto output = folder / "output.txt";
    // Not started through run, which throws standard output away; here both streams go to a file
    // so that the message can be searched.
    const auto command = std::string("'") + VORAMI_TRAIN_COMMAND + "' fit --config '" + config.string() + "' --run '"
                         + (folder / "run").string() + "' --max-steps 1 > '" + output.string() + "' 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    std::ifstream in(output);
    const std::string printed((std::istreambuf_iterator<char>(in)), {});
    // The exit status alone would prove little, as a missing model file could fail the command
    // too; the message has to name the section.
    EXPECT_NE(printed.find("the training configuration: unknown option 'trainr'"), std::string::npos) << printed;
}

TEST(TrainCommand, CheckFaderPassesAnIdentityModel)
{
    const auto folder = testing_sandbox::makeTempFolder("check-fader");
    // Stereo noise of 30000 / 8000 = 3.75 seconds. At a deviation of 0.3, full scale lies more
    // than three deviations out, so few samples go beyond it.
    writeStemFile(folder / "noise.wav", 0.3 * torch::randn({ 2, 30000 }), 8000, StemFormat::Wav);
    // The exit status is the whole verdict; what the command prints is discarded.
    EXPECT_EQ(run("check-fader '" + (folder / "noise.wav").string() + "'"), 0);
}
}
