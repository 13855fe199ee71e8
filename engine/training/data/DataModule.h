#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>
#include <optional>
#include <string>

#include "training/data/TrackLoader.h"

namespace pexora
{
// Training, validation and test datasets with their loader settings. The
// training loader shuffles; prediction reads the test dataset.
class DataModule
{
public:
    // data_module_options: "seed" (run seed of shuffling and random draws)
    // and "drop_last" (training loader); any other key is an error naming it.
    DataModule(std::shared_ptr<const SeparationDatasetBase> train_dataset,
               std::shared_ptr<const SeparationDatasetBase> val_dataset,
               std::shared_ptr<const SeparationDatasetBase> test_dataset, int64_t batch_size, int64_t worker_count,
               const YAML::Node& data_module_options = {});

    std::unique_ptr<TrackLoader> train_dataloader() const;
    std::unique_ptr<TrackLoader> val_dataloader() const;
    std::unique_ptr<TrackLoader> test_dataloader() const;
    std::unique_ptr<TrackLoader> predict_dataloader() const { return test_dataloader(); }

    const std::shared_ptr<const SeparationDatasetBase> train_dataset, val_dataset, test_dataset;
    const int64_t batch_size;
    const int64_t worker_count;
    uint64_t seed = 0;
    bool drop_last = false;
};

// The worker count when none is given: the processors, at most 8.
int64_t defaultWorkerCount();

// Training on the random (or augmented) excerpt subset "train", validation on
// the grid excerpts of "val", test on the whole tracks of "test".
std::shared_ptr<DataModule>
DivideAndRemasterDataModule(const std::string& corpus_root, int64_t batch_size, std::optional<int64_t> worker_count,
                            const YAML::Node& train_options, const YAML::Node& validation_options,
                            const YAML::Node& test_options, const YAML::Node& data_module_options,
                            bool use_augmented_excerpts = false);

// Training and validation on the excerpt form under "excerpts", test on the
// track form under "tracks".
inline constexpr const char* musdb_excerpt_folder = "excerpts";
inline constexpr const char* musdb_track_folder = "tracks";
std::shared_ptr<DataModule> MUSDB18DataModule(const std::string& corpus_root, const std::string& target_stem,
                                              int64_t batch_size, int64_t worker_count, const YAML::Node& train_options,
                                              const YAML::Node& validation_options, const YAML::Node& test_options,
                                              const YAML::Node& data_module_options,
                                              bool use_random_mix_excerpts = false, bool reserved_flag = false);

// Either data module from a configuration section holding the function's
// options by name; `corpus` is "dnr" or "musdb18".
std::shared_ptr<DataModule> dataModuleFromSection(const std::string& corpus, const YAML::Node& section);
}
