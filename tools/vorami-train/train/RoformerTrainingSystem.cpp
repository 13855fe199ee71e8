/*
 * Reads a run's options from YAML and drives training, validation and testing of the drum-stem
 * network. Without extra workers or ranks, a training step returns a loss whose backward pass is
 * still to be run; otherwise shardedStep() splits the batch, runs backward on each shard and
 * returns detached totals. Validation queues grooves and separates them in groups, while the test
 * stage takes them one at a time and times the separation. All stages share the one network in
 * `shipped`, but validation and test keep separate score totals, each reset per pass.
 */
#include "train/RoformerTrainingSystem.h"

#include "train/NetworkGrowth.h"
#include "train/StemEnergyLoss.h"

#include "corpus/StemNames.h"
#include "models/common/ModelOptionReader.h"
#include "models/roformer/RoformerLoss.h"
#include "training/trainer/OptimizerSetup.h"
#include "training/trainer/ShardedStep.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace drumtraining
{
namespace
{
YAML::Node sectionOf(const YAML::Node& config, const std::string& key)
{
    // In yaml-cpp a missing key on a const node gives an invalid node that throws when used, so a
    // left-out section is passed on as an empty node instead.
    return config[key] ? config[key] : YAML::Node();
}

std::string formatScore(double value)
{
    if (std::isnan(value))
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

const std::string& stemName(int stem)
{
    return drumcorpus::stemNames()[static_cast<std::size_t>(stem)];
}
}

RoformerSystemOptions RoformerSystemOptions::fromConfig(const YAML::Node& config)
{
    RoformerSystemOptions options;
    std::string text;
    pexora::ModelOptionReader model(sectionOf(config, "model"), "model");
    model.require("config", text);
    options.model_config = text;
    // The buffer still holds the model configuration's path; cleared, it cannot pass that path on
    // as grow_from if the read leaves the text alone.
    text.clear();
    model.read("grow_from", text);
    options.grow_from = text;
    model.finish();

    pexora::ModelOptionReader optimizer(sectionOf(config, "optimizer"), "optimizer");
    optimizer.read("lr", options.lr);
    optimizer.read("weight_decay", options.weight_decay);
    optimizer.read("warmup_steps", options.warmup_steps);
    optimizer.read("decay", options.decay);
    optimizer.read("total_steps", options.total_steps);
    optimizer.read("final_lr_ratio", options.final_lr_ratio);
    optimizer.finish();
    if (options.lr <= 0.0)
        throw std::invalid_argument("optimizer: lr must be positive");
    // Checks the schedule while the options are read, before any network is built, and puts the
    // section's name in front of the message.
    try
    {
        options.schedule().check();
    }
    catch (const std::invalid_argument& e)
    {
        throw std::invalid_argument(std::string("optimizer: ") + e.what());
    }

    pexora::ModelOptionReader loss(sectionOf(config, "loss"), "loss");
    const std::pair<const char*, double*> weights[] = { { "network_loss", &options.network_loss },
                                                        { "stem_loss", &options.stem_loss },
                                                        { "level_loss", &options.level_loss },
                                                        { "silence_loss", &options.silence_loss } };
    for (const auto& [name, weight] : weights)
        loss.read(name, *weight);
    loss.read("stem_mixture_floor", options.stem_mixture_floor);
    loss.finish();
    // Negating the whole range also rejects NaN, for which both comparisons are false.
    if (!(options.stem_mixture_floor >= 0.0 && options.stem_mixture_floor <= 1.0))
        throw std::invalid_argument("loss: stem_mixture_floor must be a share from 0 to 1");
    for (const auto& [name, weight] : weights)
        if (*weight < 0.0)
            throw std::invalid_argument(std::string("loss: ") + name + " must not be negative");
    // silence_loss does not count here: alone it is lowest for a network that outputs nothing, so
    // a run with only that weight set is refused.
    if (options.network_loss + options.stem_loss + options.level_loss <= 0.0)
        throw std::invalid_argument("loss: network_loss, stem_loss and level_loss are all 0: nothing to train on");
    return options;
}

pexora::LearningRateSchedule RoformerSystemOptions::schedule() const
{
    return { warmup_steps, decay, total_steps, final_lr_ratio };
}

// `settings` is declared before `shipped` and so initialised first; the model is built from
// settings.model_config because `options` has been moved from by then. Swapping the two members
// would read an unset path.
RoformerTrainingSystem::RoformerTrainingSystem(RoformerSystemOptions options)
    : settings(std::move(options)), shipped(buildShippedModel(settings.model_config)),
      validationScores(drumcorpus::stemCount), scores(drumcorpus::stemCount), baseline(drumcorpus::stemCount),
      routing(drumcorpus::stemCount)
{
    register_module("network", shipped.network);
}

pexora::OptimizerSetup RoformerTrainingSystem::configure_optimizers()
{
    pexora::OptimizerSetup setup;
    setup.optimizer = std::make_shared<torch::optim::AdamW>(
        shipped.network->parameters(), torch::optim::AdamWOptions(settings.lr).weight_decay(settings.weight_decay));
    // The "step" interval matches warmup_steps and total_steps, which count optimiser steps and
    // not epochs.
    setup.lr_scheduler =
        pexora::SchedulerEntry { std::make_shared<pexora::ScheduledLR>(*setup.optimizer, settings.schedule()),
                                 std::string("step") };
    return setup;
}

// The shares turn a shard's means into its part of the batch's mean, so that terms and gradients
// of all shards simply add up. Shards of 3 and 2 examples get example shares 0.6 and 0.4. A shard
// with 4 of the batch's 10 sounding stems averages over its 4 and is scaled by 0.4, which leaves
// its sum divided by 10.
RoformerTrainingSystem::StepTerms RoformerTrainingSystem::stepTerms(const torch::Tensor& mixture,
                                                                    const torch::Tensor& stems,
                                                                    const std::vector<torch::Tensor>& spectra,
                                                                    double exampleShare, double stemShare,
                                                                    double silentShare)
{
    auto& model = *shipped.network;
    const auto estimates = model.forward(mixture);
    const auto parts = spectra.empty() ? pexora::roformerLoss(estimates, stems, model.loss_settings)
                                       : pexora::roformerLoss(estimates, stems, spectra, model.loss_settings);
    // The stem terms' energies from the sums the waveform term was made of.
    const auto sums = stemSums(parts.rowSums, stems.size(1), estimates.size(-1), mixture);
    StepTerms terms;
    terms.waveform = parts.waveform * exampleShare;
    terms.resolution = parts.resolution * exampleShare;
    // Computed even when stem_loss is 0, because training_step() logs it every time; the weight
    // only decides whether it joins the total.
    terms.stem = stemEnergyLoss(sums, settings.stem_mixture_floor) * stemShare;
    terms.total = parts.total * (exampleShare * settings.network_loss);
    if (settings.stem_loss > 0.0)
        terms.total = terms.total + settings.stem_loss * terms.stem;
    // When this weight or the silence weight is 0, its tensor stays undefined, and the logging and
    // the summing over ranks test for that.
    if (settings.level_loss > 0.0)
    {
        terms.level = stemLevelLoss(sums) * stemShare;
        terms.total = terms.total + settings.level_loss * terms.level;
    }
    if (settings.silence_loss > 0.0)
    {
        terms.silence = silentStemLoss(sums) * silentShare;
        terms.total = terms.total + settings.silence_loss * terms.silence;
    }
    return terms;
}

// Every rank must hold the same whole batch: each one cuts it into the same shards and counts the
// same stems, then runs only its own range. Backward happens in here, so the caller must not run
// it again on the result. Only the reported terms are summed over the ranks at the end.
RoformerTrainingSystem::StepTerms RoformerTrainingSystem::shardedStep(const TrainingBatch& batch)
{
    const int64_t examples = batch.mixture.size(0);
    const int ranks = parallel ? parallel->size() : 1;
    const int rank = parallel ? parallel->rank() : 0;
    // Shards of the whole (global) batch; this process runs an even share of them.
    const auto count = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(settings.workers) * ranks, examples));
    const auto mixtures = batch.mixture.tensor_split(count);
    const auto stems = batch.stems.tensor_split(count);
    // The shards' rows of the stems' transforms: examples x stems x channels each.
    std::vector<std::vector<torch::Tensor>> spectra(static_cast<std::size_t>(count));
    if (!batch.reference_spectra.empty())
    {
        // With 7 stems of 2 channels an example has 14 rows, so a first shard of 3 examples takes
        // rows 0 to 41 and the next starts at 42. The slices are views and copy nothing. Without
        // prepared spectra each shard's list stays empty and stepTerms() lets the loss make them.
        const auto rowsPerExample = batch.reference_spectra.front().size(0) / examples;
        int64_t first = 0;
        for (int k = 0; k < count; ++k)
        {
            const auto rows = mixtures[static_cast<std::size_t>(k)].size(0) * rowsPerExample;
            for (const auto& spectrum : batch.reference_spectra)
                spectra[static_cast<std::size_t>(k)].push_back(spectrum.narrow(0, first, rows));
            first += rows;
        }
    }
    // The per-stem terms average over the batch's sounding stems, not its examples.
    const auto soundingPerExample =
        (batch.sounding_stems.defined() ? batch.sounding_stems : soundingStems(batch.stems, batch.mixture))
            .sum(1)
            .to(torch::kFloat64);
    const auto stemsPerExample = static_cast<double>(batch.stems.size(1));
    std::vector<double> sounding(static_cast<std::size_t>(count));
    std::vector<double> silent(static_cast<std::size_t>(count));
    int64_t firstExample = 0;
    // Counts the shards of the other ranks too, since the shares need the whole batch's totals. A
    // shard of 3 examples with 7 stems, 15 of them sounding, has 21 - 15 = 6 silent ones.
    for (int k = 0; k < count; ++k)
    {
        const auto shardExamples = mixtures[static_cast<std::size_t>(k)].size(0);
        sounding[static_cast<std::size_t>(k)] =
            soundingPerExample.narrow(0, firstExample, shardExamples).sum().item<double>();
        silent[static_cast<std::size_t>(k)] =
            stemsPerExample * static_cast<double>(shardExamples) - sounding[static_cast<std::size_t>(k)];
        firstExample += shardExamples;
    }
    // A batch without a sounding (or silent) stem would divide by 0 below; held at 1, its shares
    // are all 0.
    const double allSounding = std::max(1.0, std::accumulate(sounding.begin(), sounding.end(), 0.0));
    const double allSilent = std::max(1.0, std::accumulate(silent.begin(), silent.end(), 0.0));

    // Neighbouring ranks' ranges meet without gap or overlap, as one's end is computed like the
    // next one's start. 5 shards on 2 ranks give rank 0 shards 0 and 1, and rank 1 shards 2 to 4.
    // With fewer shards than ranks, some ranks get none.
    const int first = static_cast<int>(static_cast<int64_t>(count) * rank / ranks);
    const int local = static_cast<int>(static_cast<int64_t>(count) * (rank + 1) / ranks) - first;

    std::vector<StepTerms> shards(static_cast<std::size_t>(local));
    // A rank without shards skips the work but still joins the sum over the ranks below, with
    // zeros.
    if (local > 0)
        pexora::runShards(
            local,
            [&](int k) {
                // `k` counts this rank's shards and `index` the batch's; each call writes only its
                // own slot of `shards`.
                const auto index = static_cast<std::size_t>(first + k);
                auto terms = stepTerms(mixtures[index], stems[index], spectra[index],
                                       static_cast<double>(mixtures[index].size(0)) / static_cast<double>(examples),
                                       sounding[index] / allSounding, silent[index] / allSilent);
                terms.total.backward();
                shards[static_cast<std::size_t>(k)] = terms;
            },
            settings.workers);
    // Whether a term is used comes from the settings and not from the shards, so a rank without
    // shards defines the same terms as the others and all ranks pass equally long lists in the
    // same order.
    const auto sum = [&](torch::Tensor StepTerms::*term, bool used) {
        auto total = used ? torch::zeros({}) : torch::Tensor();
        if (used)
            for (const auto& shard : shards)
                total = total + (shard.*term).detach();
        return total;
    };
    StepTerms whole { sum(&StepTerms::total, true),
                      sum(&StepTerms::waveform, true),
                      sum(&StepTerms::resolution, true),
                      sum(&StepTerms::stem, true),
                      sum(&StepTerms::level, settings.level_loss > 0.0),
                      sum(&StepTerms::silence, settings.silence_loss > 0.0) };
    if (parallel)
    {
        std::vector<torch::Tensor> values;
        for (auto* term :
             { &whole.total, &whole.waveform, &whole.resolution, &whole.stem, &whole.level, &whole.silence })
            if (term->defined())
                values.push_back(*term);
        // `values` holds tensor handles that share storage with `whole`, so sums written in place
        // show up in the returned terms.
        parallel->sum(values);
    }
    return whole;
}

pexora::NamedTensors RoformerTrainingSystem::training_step(TrainingBatch& batch, int64_t /*batch_idx*/)
{
    const auto terms =
        computesGradients() ? shardedStep(batch) : stepTerms(batch.mixture, batch.stems, batch.reference_spectra);
    if (terms.level.defined())
        log("train/level_db", terms.level);
    if (terms.silence.defined())
        log("train/silence_db", terms.silence);
    // The terms are logged without their weights; only the total includes them.
    log("train/loss", terms.total);
    log("train/waveform", terms.waveform);
    log("train/resolution", terms.resolution);
    log("train/stem_db", terms.stem);
    return { { "loss", terms.total } };
}

void RoformerTrainingSystem::transfer_batch_to_device(TrainingBatch& batch, torch::Device device)
{
    // Tensor::to returns its result and leaves the original as it was, hence the assignments. The
    // sounding mask is tested first because an unprepared batch has none, and an undefined tensor
    // cannot be moved.
    batch.mixture = batch.mixture.to(device);
    batch.stems = batch.stems.to(device);
    for (auto& spectrum : batch.reference_spectra)
        spectrum = spectrum.to(device);
    if (batch.sounding_stems.defined())
        batch.sounding_stems = batch.sounding_stems.to(device);
}

// Both results depend on the batch and the loss settings but not on the weights, so they can be
// made ahead of the step. They must be made again if the stems or the mixture change afterwards.
void RoformerTrainingSystem::prepare_batch(TrainingBatch& batch) const
{
    // The network's output is as long as its input.
    batch.reference_spectra =
        pexora::referenceSpectra(batch.stems, batch.mixture.size(-1), shipped.network->loss_settings);
    batch.sounding_stems = soundingStems(batch.stems, batch.mixture);
}

void RoformerTrainingSystem::validation_step(TrainingBatch& batch, int64_t /*batch_idx*/, int64_t /*dataloader_idx*/)
{
    // The queued copy shares its audio with the batch, so the samples must not be overwritten
    // before the group is scored. A worker count below 1 still scores groove by groove.
    validationGrooves.push_back(batch);
    if (static_cast<int>(validationGrooves.size()) >= std::max(1, settings.workers))
        scoreValidationGrooves();
}

void RoformerTrainingSystem::scoreValidationGrooves()
{
    std::vector<torch::Tensor> estimates(validationGrooves.size());
    pexora::runShards(static_cast<int>(validationGrooves.size()), [&](int k) {
        const auto index = static_cast<std::size_t>(k);
        estimates[index] = separateTrack(shipped, validationGrooves[index].mixture);
    });
    // Added one after another once all separations are done, because StemScores::add() updates its
    // totals without a lock.
    for (std::size_t k = 0; k < validationGrooves.size(); ++k)
        validationScores.add(validationGrooves[k].stems, estimates[k]);
    validationGrooves.clear();
}

void RoformerTrainingSystem::on_validation_epoch_end()
{
    // Scores the last, incomplete group before logging: with 4 workers and 10 grooves, 2 are still
    // waiting here.
    scoreValidationGrooves();
    logScores("val/", "sdr", validationScores);
    validationScores = StemScores(drumcorpus::stemCount);
}

void RoformerTrainingSystem::logScores(const std::string& prefix, const std::string& metric,
                                       const StemScores& stemScores)
{
    const pexora::LogOptions once { false, true, {} };
    const auto sdr = stemScores.sdr();
    // A stem that never sounded has no score to log.
    for (int s = 0; s < drumcorpus::stemCount; ++s)
        if (!std::isnan(sdr[static_cast<std::size_t>(s)]))
            log(prefix + stemName(s) + "/" + metric, torch::tensor(sdr[static_cast<std::size_t>(s)]), once);
    // The mean is NaN when no stem sounded, and then nothing is logged under this prefix.
    if (const double mean = stemScores.meanSdr(); !std::isnan(mean))
        log(prefix + "mean/" + metric, torch::tensor(mean), once);
}

// Resets at the start and not at the end of a pass, so evaluationTables() can still be called
// after the test. Clearing the sources keeps those of an earlier test from appearing as columns.
void RoformerTrainingSystem::on_test_epoch_start()
{
    scores = StemScores(drumcorpus::stemCount);
    baseline = StemScores(drumcorpus::stemCount);
    routing = StemRouting(drumcorpus::stemCount);
    sourceScores.clear();
    grooves = 0;
    audioSeconds = computeSeconds = 0.0;
}

void RoformerTrainingSystem::test_step(TrainingBatch& batch, int64_t /*batch_idx*/, int64_t /*dataloader_idx*/)
{
    const auto start = std::chrono::steady_clock::now();
    const auto estimates = separateTrack(shipped, batch.mixture);
    // The clock is read before any scoring, so the speed line covers the separation alone.
    computeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Takes the audio as 44100 frames per second: 441000 frames count as 10 s.
    audioSeconds += static_cast<double>(batch.mixture.size(-1)) / 44100.0;
    ++grooves;
    scores.add(batch.stems, estimates);
    routing.add(batch.stems, estimates);
    // try_emplace creates the totals at a source's first groove and finds them again later.
    // Grooves without a source count only in the overall scores.
    if (!batch.source.empty())
        sourceScores.try_emplace(batch.source, drumcorpus::stemCount).first->second.add(batch.stems, estimates);
    // The expanded mixture is a view that repeats it for every stem without copying; its channels
    // and length must match those of the stems.
    baseline.add(batch.stems, batch.mixture.unsqueeze(0).expand_as(batch.stems));
}

void RoformerTrainingSystem::on_test_epoch_end()
{
    if (grooves == 0)
        return;
    logScores("test/", "sdr", scores);
    logScores("test/", "baseline_sdr", baseline);
    for (const auto& [source, stemScores] : sourceScores)
        logScores("test/" + source + "/", "sdr", stemScores);
    std::cout << evaluationTables() << std::flush;
}

std::string RoformerTrainingSystem::evaluationTables() const
{
    std::string text = "| stem | SDR (dB) | mixture baseline (dB) |\n|---|---|---|\n";
    const auto sdr = scores.sdr();
    const auto base = baseline.sdr();
    for (int s = 0; s < drumcorpus::stemCount; ++s)
        text += "| " + stemName(s) + " | " + formatScore(sdr[static_cast<std::size_t>(s)]) + " | "
                + formatScore(base[static_cast<std::size_t>(s)]) + " |\n";
    text += "| mean | " + formatScore(scores.meanSdr()) + " | " + formatScore(baseline.meanSdr()) + " |\n";
    if (!sourceScores.empty())
    {
        text += "\n| stem |";
        for (const auto& item : sourceScores)
            text += " " + item.first + " |";
        text += "\n|---|";
        for (std::size_t i = 0; i < sourceScores.size(); ++i)
            text += "---|";
        text += "\n";
        // Runs one past the last stem: the extra round writes the mean row, and the conditions
        // below keep that index away from the names and scores. The map's fixed key order keeps
        // the columns in line with the header.
        for (int s = 0; s <= drumcorpus::stemCount; ++s)
        {
            text += "| " + (s < drumcorpus::stemCount ? stemName(s) : std::string("mean")) + " |";
            for (const auto& item : sourceScores)
                text += " "
                        + formatScore(s < drumcorpus::stemCount ? item.second.sdr()[static_cast<std::size_t>(s)]
                                                                : item.second.meanSdr())
                        + " |";
            text += "\n";
        }
    }
    text += "\n" + routing.table({ drumcorpus::stemNames().begin(), drumcorpus::stemNames().end() });
    char speed[200];
    // The factor is audio time over compute time: 600 s separated in 30 s gives 20.0x, and 0.0x
    // stands for no measured time.
    std::snprintf(speed, sizeof speed,
                  "\n%lld grooves, %.1f s of audio, separated in %.1f s on %d threads: %.1fx faster than real time\n",
                  static_cast<long long>(grooves), audioSeconds, computeSeconds, torch::get_num_threads(),
                  computeSeconds > 0.0 ? audioSeconds / computeSeconds : 0.0);
    return text + speed;
}

std::optional<int64_t> RoformerTrainingSystem::grow()
{
    // No value means that no growing was asked for, which differs from 0, where no parameter was
    // left fresh.
    if (settings.grow_from.empty())
        return std::nullopt;
    return growFromCheckpoint(*shipped.network, settings.grow_from);
}
}
