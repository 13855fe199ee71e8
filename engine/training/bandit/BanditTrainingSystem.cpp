/*
 * Ties a separator, its loss, per-stem metrics, optional augmentation and a fader into training,
 * validation and test steps. Training and validation go through common_step, which runs the model,
 * computes the loss and feeds the metrics; testing goes through predtest_step, whole or in chunks,
 * and feeds a separate set. Metrics accumulate in shared collections until compute_metrics reads
 * them and reset_metrics clears them, so the two are called as a pair whenever a training batch, a
 * loader or an epoch ends.
 */
#include "training/bandit/BanditTrainingSystem.h"

#include "models/common/CheckpointLoader.h"
#include "training/loss/LossModule.h"

#include <stdexcept>

namespace pexora
{
// The order counts: for a missing reference update_metrics takes the first alias present, so
// speech is tried before vocals. Prediction also leaves these names out of its combinations.
const std::vector<std::string> BanditTrainingSystem::PRIMARY_STEM_ALIASES = { "speech", "vocals" };
const std::vector<std::string> BanditTrainingSystem::SECONDARY_STEM_ALIASES = { "sfx", COMBINED_STEM_SECOND_PART,
                                                                                COMBINED_STEM };

namespace
{
YAML::Node requiredSection(const YAML::Node& config, const std::string& key, const std::string& where)
{
    if (!config.IsMap() || !config[key])
        throw std::out_of_range("missing '" + key + "' in " + where);
    return config[key];
}

// Copies the list of names and tensor handles, not the samples. Stems that update_metrics adds
// later therefore do not appear in the TrainingBatch, though the tensors share storage.
SeparatorBatch separatorBatchOf(const TrainingBatch& batch)
{
    SeparatorBatch result;
    result.audio = batch.stem_audio;
    return result;
}

std::vector<std::pair<std::string, std::shared_ptr<MetricCollection>>>
perStemMetrics(const std::vector<std::string>& stems, const YAML::Node& section)
{
    // Parsed anew for every stem: no two stems share a metric.
    std::vector<std::pair<std::string, std::shared_ptr<MetricCollection>>> container;
    for (const auto& stem : stems)
        container.emplace_back(stem, parse_metric_config(section));
    return container;
}
}

YAML::Node loadTrainingConfig(const std::filesystem::path& file)
{
    try
    {
        return YAML::LoadFile(file.string());
    }
    catch (const YAML::Exception& e)
    {
        // LoadFile reports both an unreadable file and bad syntax through YAML::Exception, so
        // either one arrives here and leaves with the path attached.
        throw std::runtime_error("cannot read the training configuration " + file.string() + ": " + e.what());
    }
}

// Members are initialised in the order the class declares them, not the order written here, so
// model has to be declared before metrics and test_metrics, which read model.stems.
BanditTrainingSystem::BanditTrainingSystem(const YAML::Node& config, double loss_scale_, bool attach_fader_)
    : optimizer_config(requiredSection(config, "optimizer", "the training configuration")),
      model(parse_model_config(requiredSection(config, "model", "the training configuration"))),
      loss(parse_loss_config(requiredSection(config, "loss", "the training configuration"))),
      metrics(
          perStemMetrics(model.stems, requiredSection(requiredSection(config, "metrics", "the training configuration"),
                                                      "main", "metrics"))),
      test_metrics(perStemMetrics(model.stems, requiredSection(config["metrics"], "test", "metrics"))),
      sample_rate(requiredSection(requiredSection(config["model"], "kwargs", "model"), "sample_rate", "model kwargs")
                      .as<int64_t>()),
      fader_config(
          requiredSection(requiredSection(config, "prediction", "the training configuration"), "fader", "prediction")),
      loss_scale(loss_scale_)
{
    // Registration brings parameters into named_parameters() and into device moves. The fader is
    // not registered, which is why attach_fader moves it to the device itself.
    register_module("model", model.module);
    register_module("loss", loss);
    if (attach_fader_)
        fader = parse_fader_config(fader_config);
    if (config["augmentation"] && !config["augmentation"].IsNull())
    {
        augmentation = StemAugmentationPipeline::from_section(config["augmentation"]);
        register_module("augmentation", augmentation);
    }
}

OptimizerSetup BanditTrainingSystem::configure_optimizers()
{
    // Only the model's parameters are optimised; those of the loss or the augmentation, if any,
    // are not handed over.
    return parse_optimizer_config(optimizer_config, model.module->parameters());
}

NamedTensors BanditTrainingSystem::compute_loss(const SeparatorBatch& batch, const OutputDict& output)
{
    return { { loss_key, loss->forward(LossRecord(output), LossRecord(batch)) } };
}

// Training demands each stem in both batch and output. The other modes are lenient with
// references: a missing one is sought under an alias, and a stem with none is skipped. Both
// arguments may gain entries on the way.
void BanditTrainingSystem::update_metrics(SeparatorBatch& batch, OutputDict& output, const std::string& mode)
{
    auto& container = mode == test_stage ? test_metrics : metrics;
    for (const auto& [key, collection] : container)
    {
        const std::string stem = key == COMBINED_STEM_METRIC_KEY ? COMBINED_STEM : key;
        if (mode == train_stage)
        {
            const auto estimate = namedTensor(output.audio, stem, "the output's audio").detach();
            collection->update(estimate, namedTensor(batch.audio, stem, "the batch's audio"));
            continue;
        }
        bool found = findStem(batch.audio, stem) != nullptr;
        // Only the group containing the stem is searched. If metrics want vocals and the batch has
        // just speech, the speech audio is stored as the vocals reference too, and the output's
        // vocals estimate is scored against it.
        for (const auto* group : { &PRIMARY_STEM_ALIASES, &SECONDARY_STEM_ALIASES })
        {
            if (found || !isMemberOf(*group, stem))
                continue;
            for (const auto& alias : *group)
                if (const auto* reference = findStem(batch.audio, alias))
                {
                    setNamedTensor(batch.audio, stem, *reference);
                    found = true;
                    break;
                }
            break;
        }
        if (!found)
            continue;
        // A model that outputs only the two parts is still scored on their combination, by adding
        // its estimates.
        if (stem == COMBINED_STEM && findStem(output.audio, COMBINED_STEM) == nullptr)
            setNamedTensor(output.audio, COMBINED_STEM,
                           namedTensor(output.audio, COMBINED_STEM_FIRST_PART, "the output's audio")
                               + namedTensor(output.audio, COMBINED_STEM_SECOND_PART, "the output's audio"));
        collection->update(namedTensor(output.audio, stem, "the output's audio").detach(),
                           namedTensor(batch.audio, stem, "the batch's audio"));
    }
}

// Key speech with metric snr gives speech/snr. Reading does not clear the collections; callers
// follow up with reset_metrics.
NamedTensors BanditTrainingSystem::compute_metrics(const std::string& mode)
{
    auto& container = mode == test_stage ? test_metrics : metrics;
    NamedTensors result;
    for (const auto& [key, collection] : container)
        for (const auto& [name, value] : collection->compute())
            setNamedTensor(result, key + key_separator + name, value);
    // Kept as the latest values only; the callers log them under their stage.
    log_dict(result, { false, false, {} });
    return result;
}

void BanditTrainingSystem::reset_metrics(bool use_test_metrics)
{
    for (const auto& [key, collection] : use_test_metrics ? test_metrics : metrics)
        collection->reset();
}

// Takes the batch by value, as model.call hands back a reference to the batch it was given. That
// is this local copy, so it is moved into the result; returned as a reference it would dangle.
std::pair<SeparatorBatch, OutputDict> BanditTrainingSystem::forward(SeparatorBatch batch)
{
    auto [same, output] = model.call(batch);
    return { std::move(same), std::move(output) };
}

std::pair<OutputDict, NamedTensors> BanditTrainingSystem::common_step(SeparatorBatch& batch, const std::string& mode)
{
    auto [returned, output] = forward(batch);
    batch = std::move(returned);
    // The loss comes before the metrics, since update_metrics may add aliased or summed stems that
    // the loss is not meant to see.
    auto losses = compute_loss(batch, output);
    {
        torch::NoGradGuard noGradient;
        update_metrics(batch, output, mode);
    }
    if (mode == train_stage)
        log(loss_key, namedTensor(losses, loss_key, "the loss"), { true, false, {} });
    return { std::move(output), std::move(losses) };
}

NamedTensors BanditTrainingSystem::training_step(TrainingBatch& batch, int64_t batch_idx)
{
    if (augmentation)
    {
        // Augmentation works on the batch in place, so it has to run before separatorBatchOf takes
        // the stems.
        torch::NoGradGuard noGradient;
        // Drawn from the step's generator, which the trainer seeds per step.
        ItemRandom random(static_cast<uint64_t>(torch::randint(1LL << 40, { 1 }).item<int64_t>()), 0,
                          static_cast<uint64_t>(batch_idx));
        augmentation->forward(batch, random);
    }
    auto separatorBatch = separatorBatchOf(batch);
    auto [output, losses] = common_step(separatorBatch, train_stage);
    {
        torch::NoGradGuard noGradient;
        log_dict_with_prefix(losses, train_stage, itemsOf(separatorBatch));
    }
    // Logged unscaled, returned scaled: a loss of 0.5 with loss_scale 4 is logged as 0.5 and
    // returned as 2.0. The assignment puts a new tensor into the entry instead of multiplying in
    // place, so the logged tensor keeps its value.
    auto& value = losses.front().second;
    value = value * loss_scale;
    return losses;
}

void BanditTrainingSystem::on_train_batch_end(const NamedTensors&, TrainingBatch&, int64_t)
{
    log_dict_with_prefix(compute_metrics(), train_stage);
    reset_metrics();
}

void BanditTrainingSystem::validation_step(TrainingBatch& batch, int64_t, int64_t dataloader_idx)
{
    torch::NoGradGuard noGradient;
    const std::string stage =
        dataloader_idx > 0 ? validation_stage + std::to_string(dataloader_idx) : std::string(validation_stage);
    // Loader 0 uses the prefix val, loader 1 val1. They share the same collections, so on a change
    // the previous loader's figures are logged under its own prefix before this batch is added. An
    // unset prefix compares unequal to any text, so the first batch just sets it. Batches of
    // different loaders must not be interleaved.
    if (stage != validation_prefix)
    {
        if (validation_prefix)
            _on_validation_epoch_end();
        validation_prefix = stage;
    }
    auto separatorBatch = separatorBatchOf(batch);
    const auto losses = common_step(separatorBatch, validation_stage).second;
    log_dict_with_prefix(losses, *validation_prefix, itemsOf(separatorBatch), { false, true, {} });
}

void BanditTrainingSystem::on_validation_epoch_end()
{
    _on_validation_epoch_end();
}

void BanditTrainingSystem::_on_validation_epoch_end()
{
    log_dict_with_prefix(compute_metrics(), validation_prefix.value_or(validation_stage), std::nullopt,
                         { true, false, {} });
    reset_metrics();
}

// Runs the fader once per item, then joins the results stem by stem along the first dimension, in
// the order stems first appear. With four items and three track texts, three items are processed.
std::pair<SeparatorBatch, OutputDict> BanditTrainingSystem::old_predtest_step(const TrainingBatch& batch, int64_t,
                                                                              int64_t)
{
    if (!fader)
        throw std::logic_error("no fader attached");
    const auto& mixture = namedTensor(batch.stem_audio, mixture_stem, "the batch's audio");
    const int64_t items =
        batch.track_id.empty() ? mixture.size(0) : std::min<int64_t>(mixture.size(0), batch.track_id.size());
    std::vector<std::pair<std::string, std::vector<torch::Tensor>>> gathered;
    for (int64_t i = 0; i < items; ++i)
    {
        const std::string track = batch.track_id.empty() ? "" : batch.track_id[i];
        const auto stems =
            (*fader)(mixture[i].unsqueeze(0), [&](const torch::Tensor& chunks) { return test_forward(chunks, track); });
        for (const auto& [stem, tensor] : stems)
        {
            auto it = std::find_if(gathered.begin(), gathered.end(),
                                   [&name = stem](const auto& e) { return e.first == name; });
            if (it == gathered.end())
                it = gathered.insert(gathered.end(), { stem, {} });
            it->second.push_back(tensor);
        }
    }
    OutputDict output;
    for (const auto& [stem, tensors] : gathered)
        output.audio.emplace_back(stem, torch::cat(tensors, 0));
    return { separatorBatchOf(batch), std::move(output) };
}

// A whole-signal model needs no fader. Otherwise one must already be attached; it gets the full
// mixture and calls back into test_forward with chunks.
std::pair<SeparatorBatch, OutputDict> BanditTrainingSystem::predtest_step(const TrainingBatch& batch, int64_t, int64_t)
{
    auto separatorBatch = separatorBatchOf(batch);
    if (model.whole_signal_inference)
        return forward(std::move(separatorBatch));
    if (!fader)
        throw std::logic_error("no fader attached");
    OutputDict output;
    output.audio = (*fader)(namedTensor(separatorBatch.audio, mixture_stem, "the batch's audio"),
                            [this](const torch::Tensor& chunks) { return test_forward(chunks, ""); });
    return { std::move(separatorBatch), std::move(output) };
}

NamedTensors BanditTrainingSystem::test_forward(const torch::Tensor& audio, const std::string&)
{
    if (!fader)
        attach_fader();
    SeparatorBatch chunkBatch;
    chunkBatch.audio = { { mixture_stem, audio } };
    return forward(std::move(chunkBatch)).second.audio;
}

void BanditTrainingSystem::on_test_epoch_start()
{
    // false keeps a fader that is already attached and builds one only when there is none.
    attach_fader(false);
}

void BanditTrainingSystem::test_step(TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx)
{
    // The index is always part of the prefix, so loader 0 gives test0 where validation gives plain
    // val.
    const std::string prefix = test_stage + std::to_string(dataloader_idx);
    if (prefix != test_prefix)
    {
        if (test_prefix)
            _on_test_epoch_end();
        test_prefix = prefix;
    }
    torch::NoGradGuard noGradient;
    auto output = predtest_step(batch, batch_idx, dataloader_idx).second;
    auto separatorBatch = separatorBatchOf(batch);
    update_metrics(separatorBatch, output, test_stage);
}

void BanditTrainingSystem::on_test_epoch_end()
{
    _on_test_epoch_end();
}

void BanditTrainingSystem::_on_test_epoch_end()
{
    log_dict_with_prefix(compute_metrics(test_stage), test_prefix.value_or(test_stage + std::string("0")), std::nullopt,
                         { true, false, {} });
    reset_metrics(true);
}

// An entry with an undefined tensor counts as absent. The pointer leads into `entries`, so it
// holds only until that list changes.
const torch::Tensor* BanditTrainingSystem::findStem(const NamedTensors& entries, const std::string& name)
{
    for (const auto& [key, tensor] : entries)
        if (key == name && tensor.defined())
            return &tensor;
    return nullptr;
}

bool BanditTrainingSystem::isMemberOf(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

int64_t BanditTrainingSystem::itemsOf(const SeparatorBatch& batch)
{
    return namedTensor(batch.audio, mixture_stem, "the batch's audio").size(0);
}

// Strict loading is left to loadStateDict and returns an empty report. Otherwise whatever fits is
// copied and the rest is listed; a missing or mismatched target keeps its present value.
StateLoadReport BanditTrainingSystem::load_state_dict(const std::map<std::string, torch::Tensor>& state_dict,
                                                      bool strict)
{
    if (strict)
    {
        loadStateDict(*this, state_dict);
        return {};
    }
    StateLoadReport report;
    // Autograd forbids the in-place copy_ into parameters that require gradients unless recording
    // is off.
    torch::NoGradGuard noGradient;
    std::set<std::string> known;
    auto take = [&](const std::string& name, torch::Tensor& target) {
        // Noted before the outcome is known, so a name with the wrong shape is listed as
        // mismatched and not as unexpected too.
        known.insert(name);
        const auto found = state_dict.find(name);
        // Shapes are compared because copy_ broadcasts: a saved [1] would otherwise fill a [4]
        // target without an error.
        if (found == state_dict.end())
            report.missing.push_back(name);
        else if (found->second.sizes() != target.sizes())
            report.mismatched.push_back(name);
        else
            target.copy_(found->second);
    };
    for (auto& item : named_parameters())
        take(item.key(), item.value());
    for (auto& item : named_buffers())
        take(item.key(), item.value());
    for (const auto& [name, tensor] : state_dict)
        if (!known.count(name))
            report.unexpected.push_back(name);
    return report;
}

void BanditTrainingSystem::set_predict_output_path(const std::filesystem::path& path)
{
    predict_output_path = path;
    std::filesystem::create_directories(path);
    attach_fader();
}

void BanditTrainingSystem::attach_fader(bool force)
{
    if (fader && !force)
        return;
    // The new fader is built and moved before the old one is replaced, so a bad fader section
    // throws and leaves the present one in place.
    auto built = parse_fader_config(fader_config);
    built->to(device());
    fader = built;
}

void BanditTrainingSystem::log_dict_with_prefix(const NamedTensors& entries, const std::string& prefix,
                                                std::optional<int64_t> batch_size, LogOptions options)
{
    NamedTensors prefixed;
    // With prefix val, loss becomes val/loss and speech/snr becomes val/speech/snr.
    for (const auto& [key, value] : entries)
        setNamedTensor(prefixed, prefix + key_separator + key, value);
    options.batch_size = batch_size;
    log_dict(prefixed, options);
}
}
