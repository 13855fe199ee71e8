#pragma once

#include "training/audio/Faders.h"
#include "training/bandit/BanditParsers.h"
#include "training/data/StemAugmentation.h"
#include "training/data/TrainingRecords.h"
#include "training/trainer/TrainingModule.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pexora
{
// What prediction writes and returns.
struct PredictionOptions
{
    bool add_stem_combinations = false;
    bool add_residual = false;
    bool fold_batch_into_channels = false;
    std::optional<int64_t> sample_rate; // default: the model's
};

// Stored weights that a non-strict load left out.
struct StateLoadReport
{
    std::vector<std::string> missing;
    std::vector<std::string> unexpected;
    std::vector<std::string> mismatched;
};

// The band-split family's training system: builds the model, the loss, the
// per-stem metric collections, the fader and the augmentation from one
// training configuration (sections model, loss, metrics {main, test},
// prediction {fader}, optimizer, optional augmentation) and serves the
// trainer's hooks. Logged keys are a stage prefix, "/" and the entry's key.
class BanditTrainingSystem : public TrainingModule<TrainingBatch>
{
public:
    // Stems that stand in for each other as a reference outside training.
    static const std::vector<std::string> PRIMARY_STEM_ALIASES;
    static const std::vector<std::string> SECONDARY_STEM_ALIASES;
    // The combined stem: when the output lacks it, first part + second part.
    static constexpr const char* COMBINED_STEM = "mne";
    static constexpr const char* COMBINED_STEM_FIRST_PART = "music";
    static constexpr const char* COMBINED_STEM_SECOND_PART = "effects";
    // The metric key whose collection measures the combined stem.
    static constexpr const char* COMBINED_STEM_METRIC_KEY = "music_and_effects";
    // Prediction.
    static constexpr const char* RESIDUAL_STEM = "residual";
    static constexpr const char* COMBINATION_SEPARATOR = "+";
    static constexpr int64_t MIN_COMBINATION_SIZE = 2;
    static constexpr int64_t N = 1; // items after folding
    static constexpr const char* TRACK_NAME_SEPARATOR = "/";

    explicit BanditTrainingSystem(const YAML::Node& config, double loss_scale = 1.0, bool attach_fader = false);

    OptimizerSetup configure_optimizers() override;
    torch::nn::Module& network() override { return *model.module; }

    NamedTensors compute_loss(const SeparatorBatch& batch, const OutputDict& output);
    void update_metrics(SeparatorBatch& batch, OutputDict& output, const std::string& mode);
    NamedTensors compute_metrics(const std::string& mode = validation_stage);
    void reset_metrics(bool use_test_metrics = false);

    std::pair<SeparatorBatch, OutputDict> forward(SeparatorBatch batch);
    std::pair<OutputDict, NamedTensors> common_step(SeparatorBatch& batch, const std::string& mode);
    NamedTensors training_step(TrainingBatch& batch, int64_t batch_idx) override;
    void on_train_batch_end(const NamedTensors& outputs, TrainingBatch& batch, int64_t batch_idx) override;
    void validation_step(TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx) override;
    void on_validation_epoch_end() override;
    void _on_validation_epoch_end();

    std::pair<SeparatorBatch, OutputDict> old_predtest_step(const TrainingBatch& batch, int64_t batch_idx,
                                                            int64_t dataloader_idx = 0);
    std::pair<SeparatorBatch, OutputDict> predtest_step(const TrainingBatch& batch, int64_t batch_idx,
                                                        int64_t dataloader_idx = 0);
    NamedTensors test_forward(const torch::Tensor& audio, const std::string& track = "");
    void on_test_epoch_start() override;
    void test_step(TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx) override;
    void on_test_epoch_end() override;
    void _on_test_epoch_end();

    void predict_step(TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx) override;
    // Writes one file per item and stem into <predict_output_path>/<track>/;
    // returns per scored stem its metric values (the last item's).
    std::map<std::string, NamedTensors> predict_step(const TrainingBatch& batch, int64_t batch_idx,
                                                     int64_t dataloader_idx, const PredictionOptions& options);
    // The same without writing files: per entry, the last item's signal.
    NamedTensors get_stems(const TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx = 0,
                           const PredictionOptions& options = {});

    // strict: any missing, unexpected or mis-shaped key fails naming them all
    // and nothing is loaded; otherwise the rest is loaded and they are reported.
    StateLoadReport load_state_dict(const std::map<std::string, torch::Tensor>& state_dict, bool strict = false);
    void set_predict_output_path(const std::filesystem::path& path);
    void attach_fader(bool force = false);

    void log_dict_with_prefix(const NamedTensors& entries, const std::string& prefix,
                              std::optional<int64_t> batch_size = std::nullopt,
                              LogOptions options = { true, true, {} });

    YAML::Node optimizer_config;
    DictionarySeparator model;
    std::shared_ptr<LossModule> loss;
    std::vector<std::pair<std::string, std::shared_ptr<MetricCollection>>> metrics;
    std::vector<std::pair<std::string, std::shared_ptr<MetricCollection>>> test_metrics;
    int64_t sample_rate;
    YAML::Node fader_config;
    std::shared_ptr<BaseFader> fader;
    std::shared_ptr<StemAugmentationPipeline> augmentation;
    std::optional<std::filesystem::path> predict_output_path;
    double loss_scale;
    std::optional<std::string> validation_prefix;
    std::optional<std::string> test_prefix;

private:
    // Runs the prediction core and the derived entries; shared by
    // predict_step and get_stems.
    std::pair<SeparatorBatch, OutputDict> predictEntries(const TrainingBatch& batch, int64_t batch_idx,
                                                         int64_t dataloader_idx, const PredictionOptions& options,
                                                         bool writeNotices);
    // The last piece of the item's track text, refused when it cannot name a folder.
    static std::string trackName(const TrainingBatch& batch, int64_t item);
    // The item's metric values when the batch holds the stem's reference.
    std::optional<NamedTensors> scoreItem(const SeparatorBatch& batch, const std::string& stem,
                                          const torch::Tensor& estimate, int64_t item, bool folded);
    static const torch::Tensor* findStem(const NamedTensors& entries, const std::string& name);
    static bool isMemberOf(const std::vector<std::string>& names, const std::string& name);
    static int64_t itemsOf(const SeparatorBatch& batch);
    // Track names written by this system's predictions so far.
    std::set<std::string> predictedTracks;
};

// The whole training configuration from a YAML file.
YAML::Node loadTrainingConfig(const std::filesystem::path& file);
}
