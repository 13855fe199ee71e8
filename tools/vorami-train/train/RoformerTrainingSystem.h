#pragma once

#include "train/SeparationScore.h"
#include "train/StemRouting.h"
#include "train/ShippedModel.h"
#include "train/TrainingBatches.h"

#include "training/trainer/LearningRateSchedule.h"
#include "training/trainer/TrainingModule.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace drumtraining
{
struct RoformerSystemOptions
{
    std::filesystem::path model_config; // the engine's model configuration
    // A new run starts from these weights of a (possibly shallower) network.
    std::filesystem::path grow_from;
    double lr = 5e-4;
    double weight_decay = 1e-4;
    int64_t warmup_steps = 200; // linear warm-up, per optimiser step
    // After the warm-up: "none" (the full rate on), "cosine" or
    // "exponential" down to final_lr_ratio x lr at total_steps, the run's
    // planned length in steps.
    std::string decay = "none";
    int64_t total_steps = 0;
    double final_lr_ratio = 0.01;
    // Weight of the network's own loss (its waveform and resolution terms);
    // 0 trains on the per-stem terms alone.
    double network_loss = 1.0;
    // Weight of the per-stem energy-normalised term (per dB) added to the
    // network's own loss.
    double stem_loss = 0.0;
    // Share of the mixture's energy under which a sounding stem's error stops
    // counting in that term (0: only the stem's own floor).
    double stem_mixture_floor = 0.0;
    // Weight of the per-stem level term (per dB): an estimate far below or
    // above its stem's level costs.
    double level_loss = 0.0;
    // Weight of the silent-stem term (per dB): energy in the estimate of a
    // stem that is silent in the example costs.
    double silence_loss = 0.0;
    // Threads a training step's examples are split over, each computing its
    // share of the loss and its gradients (from the command line: a setting
    // of the machine, not of the run; the step's result is the same).
    int workers = 1;

    // From the training configuration's sections `model` (config,
    // grow_from), `optimizer` (lr, weight_decay, warmup_steps, decay,
    // total_steps, final_lr_ratio) and `loss` (network_loss, stem_loss,
    // level_loss, silence_loss); an unknown key is an error
    // naming it.
    static RoformerSystemOptions fromConfig(const YAML::Node& config);
    pexora::LearningRateSchedule schedule() const;
};

// The default model's training system: the band-split RoFormer the engine
// builds from its model configuration, trained on drum-corpus batches with
// the network's own loss plus the per-stem term, AdamW and a warm-up with an
// optional decay. Validation and the test stage separate whole grooves with
// the engine's chunked separation and score them per stem; the test stage
// also against the mixture as every stem's estimate, and per held-out source.
class RoformerTrainingSystem : public pexora::TrainingModule<TrainingBatch>
{
public:
    explicit RoformerTrainingSystem(RoformerSystemOptions options);

    torch::nn::Module& network() override { return *shipped.network; }
    pexora::OptimizerSetup configure_optimizers() override;
    pexora::NamedTensors training_step(TrainingBatch& batch, int64_t batch_idx) override;
    bool computesGradients() const override { return settings.workers > 1 || parallel != nullptr; }
    bool attachDataParallel(pexora::DataParallelGroup* group) override
    {
        parallel = group;
        return true;
    }
    void transfer_batch_to_device(TrainingBatch& batch, torch::Device device) override;
    // The stems' transforms of the loss's spectral terms.
    void prepare_batch(TrainingBatch& batch) const override;

    // batch: one whole groove of the validation split. Grooves are separated
    // as the test stage separates them, as many at once as there are workers.
    void validation_step(TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx) override;
    // Logs val/<stem>/sdr and val/mean/sdr over the grooves of the pass.
    void on_validation_epoch_end() override;

    void on_test_epoch_start() override;
    // batch: one whole groove (mixture 2 x frames, stems 7 x 2 x frames).
    void test_step(TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx) override;
    // Logs test/<stem>/sdr, test/<stem>/baseline_sdr, test/<source>/<stem>/sdr
    // (stem "mean" for the means) and prints the tables.
    void on_test_epoch_end() override;

    // Copies the grow_from weights into a new run's network; returns the
    // number of parameters they left fresh, or nothing without grow_from.
    std::optional<int64_t> grow();

    // The scores of the last test as Markdown tables and a speed line.
    std::string evaluationTables() const;

    int64_t chunkFrames() const { return shipped.chunkFrames; }
    const RoformerSystemOptions& options() const { return settings; }

private:
    struct StepTerms
    {
        torch::Tensor total, waveform, resolution, stem, level, silence;
    };
    // The loss of a whole batch, or of a shard weighed by its share of the
    // batch's examples and of its sounding stems.
    // `spectra`: the stems' transforms made with the batch (empty: made here).
    StepTerms stepTerms(const torch::Tensor& mixture, const torch::Tensor& stems,
                        const std::vector<torch::Tensor>& spectra, double exampleShare = 1.0, double stemShare = 1.0,
                        double silentShare = 1.0);
    // The same split over the workers, gradients included; returns the
    // whole batch's terms, detached.
    StepTerms shardedStep(const TrainingBatch& batch);

    // Separates the grooves waiting for validation, one per worker, and adds their scores.
    void scoreValidationGrooves();
    void logScores(const std::string& prefix, const std::string& metric, const StemScores& stemScores);

    RoformerSystemOptions settings;
    pexora::DataParallelGroup* parallel = nullptr;
    ShippedModel shipped;
    std::vector<TrainingBatch> validationGrooves;
    StemScores validationScores;
    StemScores scores;
    StemScores baseline;
    StemRouting routing;
    std::map<std::string, StemScores> sourceScores;
    int64_t grooves = 0;
    double audioSeconds = 0.0;
    double computeSeconds = 0.0;
};
}
