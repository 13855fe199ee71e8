/*
 * Builds the training, validation and test datasets for one of two corpora and hands out loaders
 * over them. A configuration section enters through dataModuleFromSection, which reads the options
 * and calls the builder for the named corpus; that builder creates the datasets and passes them to
 * the DataModule constructor, which checks the loader settings. Each dataloader call then makes a
 * new TrackLoader from the same stored batch size, worker count and seed, so the loaders differ
 * only in dataset, shuffling and drop_last.
 */
#include "training/data/DataModule.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "models/common/ModelOptionReader.h"
#include "training/data/DatasetOptions.h"
#include "training/data/DivideAndRemasterDatasets.h"
#include "training/data/MUSDB18Datasets.h"

namespace pexora
{
// Null datasets are accepted here, so callers test the member before asking for its loader, as
// trainerData does.
DataModule::DataModule(std::shared_ptr<const SeparationDatasetBase> train_dataset_,
                       std::shared_ptr<const SeparationDatasetBase> val_dataset_,
                       std::shared_ptr<const SeparationDatasetBase> test_dataset_, int64_t batch_size_,
                       int64_t worker_count_, const YAML::Node& data_module_options)
    : train_dataset(std::move(train_dataset_)), val_dataset(std::move(val_dataset_)),
      test_dataset(std::move(test_dataset_)), batch_size(batch_size_), worker_count(worker_count_)
{
    ModelOptionReader reader(data_module_options, "data module");
    // These five arrive as constructor arguments, so giving them among the options as well is
    // refused rather than leaving two competing values.
    refuseCallerOptions(reader, "data module",
                        { "train_dataset", "val_dataset", "test_dataset", "batch_size", "worker_count" });
    int64_t seedOption = 0;
    reader.read("seed", seedOption);
    reader.read("drop_last", drop_last);
    // Must follow the last read: a key read after this point would already have been rejected as
    // unknown.
    reader.finish();
    // The option is read as signed, so a negative seed wraps: -1 becomes 18446744073709551615.
    seed = static_cast<uint64_t>(seedOption);
    if (batch_size <= 0)
        throw std::invalid_argument("data module: batch_size must be positive");
    // Zero workers is a valid setting; only negative counts are refused.
    if (worker_count < 0)
        throw std::invalid_argument("data module: worker_count must not be negative");
}

std::unique_ptr<TrackLoader> DataModule::train_dataloader() const
{
    return std::make_unique<TrackLoader>(train_dataset,
                                         LoaderSettings { batch_size, worker_count, true, drop_last, seed });
}

std::unique_ptr<TrackLoader> DataModule::val_dataloader() const
{
    // drop_last is fixed to false here and for testing, whatever the option says, so every item is
    // measured: 10 items in batches of 4 give 4, 4 and 2.
    return std::make_unique<TrackLoader>(val_dataset, LoaderSettings { batch_size, worker_count, false, false, seed });
}

std::unique_ptr<TrackLoader> DataModule::test_dataloader() const
{
    return std::make_unique<TrackLoader>(test_dataset, LoaderSettings { batch_size, worker_count, false, false, seed });
}

int64_t defaultWorkerCount()
{
    // hardware_concurrency may return 0 when the count is unknown, which is taken as 1. So 0 gives
    // 1 worker, 4 gives 4 and 16 gives 8.
    const auto processors = std::thread::hardware_concurrency();
    return std::min<int64_t>(processors == 0 ? 1 : processors, 8);
}

std::shared_ptr<DataModule>
DivideAndRemasterDataModule(const std::string& corpus_root, int64_t batch_size, std::optional<int64_t> worker_count,
                            const YAML::Node& train_options, const YAML::Node& validation_options,
                            const YAML::Node& test_options, const YAML::Node& data_module_options,
                            bool use_augmented_excerpts)
{
    // Both training variants take the same options; use_augmented_excerpts changes only the
    // dataset class built from them.
    const auto trainOptions = DivideAndRemasterExcerptOptions::readRandom(corpus_root, "train", train_options);
    std::shared_ptr<const SeparationDatasetBase> train;
    if (use_augmented_excerpts)
        train = std::make_shared<DivideAndRemasterAugmentedExcerptDataset>(trainOptions);
    else
        train = std::make_shared<DivideAndRemasterRandomExcerptDataset>(trainOptions);
    auto val = std::make_shared<DivideAndRemasterGridExcerptDataset>(
        DivideAndRemasterExcerptOptions::readGrid(corpus_root, "val", validation_options));
    auto test = std::make_shared<DivideAndRemasterTrackDataset>(
        DivideAndRemasterTrackOptions::read(corpus_root, "test", test_options));
    // Only an absent count is replaced by the default; an explicit 0 is kept.
    return std::make_shared<DataModule>(train, val, test, batch_size, worker_count.value_or(defaultWorkerCount()),
                                        data_module_options);
}

std::shared_ptr<DataModule> MUSDB18DataModule(const std::string& corpus_root, const std::string& target_stem,
                                              int64_t batch_size, int64_t worker_count, const YAML::Node& train_options,
                                              const YAML::Node& validation_options, const YAML::Node& test_options,
                                              const YAML::Node& data_module_options, bool use_random_mix_excerpts, bool)
{
    namespace fs = std::filesystem;
    const auto excerpts = (fs::path(corpus_root) / musdb_excerpt_folder).string();
    std::shared_ptr<const SeparationDatasetBase> train;
    // The flag picks the dataset class and is also passed to the options reader, so the two must
    // change together.
    if (use_random_mix_excerpts)
        train =
            std::make_shared<MUSDB18RandomMixExcerptDataset>(excerpts, MUSDB18DatasetBase::training_subset, target_stem,
                                                             MUSDB18ExcerptOptions::read(train_options, true));
    else
        train =
            std::make_shared<MUSDB18TargetExcerptDataset>(excerpts, MUSDB18DatasetBase::training_subset, target_stem,
                                                          MUSDB18ExcerptOptions::read(train_options, false));
    // Validation uses the plain target excerpts even when training mixes at random, so its scores
    // stay comparable between the two training variants.
    auto val =
        std::make_shared<MUSDB18TargetExcerptDataset>(excerpts, MUSDB18DatasetBase::validation_subset, target_stem,
                                                      MUSDB18ExcerptOptions::read(validation_options, false));
    // The test dataset reads the other folder under the same root and is not given target_stem.
    auto test = MUSDB18TrackDataset::from_options((fs::path(corpus_root) / musdb_track_folder).string(),
                                                  MUSDB18DatasetBase::test_subset, test_options);
    return std::make_shared<DataModule>(train, val, test, batch_size, worker_count, data_module_options);
}

std::shared_ptr<DataModule> dataModuleFromSection(const std::string& corpus, const YAML::Node& section)
{
    const bool musdb = corpus == "musdb18";
    // Checked before anything is read, so from here on a false musdb can only mean "dnr".
    if (!musdb && corpus != "dnr")
        throw std::invalid_argument("unknown corpus '" + corpus + "' (dnr, musdb18)");
    ModelOptionReader reader(section, musdb ? "MUSDB18DataModule" : "DivideAndRemasterDataModule");
    std::string corpus_root, target_stem;
    int64_t batch_size = 0;
    std::optional<int64_t> worker_count;
    bool variant = false, reserved = false;
    reader.require("corpus_root", corpus_root);
    if (musdb)
        reader.require("target_stem", target_stem);
    reader.require("batch_size", batch_size);
    // Stays empty when the key is absent, which keeps "not given" distinct from 0.
    reader.read("worker_count", worker_count);
    const auto train = reader.node("train_options");
    const auto validation = reader.node("validation_options");
    const auto test = reader.node("test_options");
    const auto module = reader.node("data_module_options");
    // One variable serves both corpora; only the key it is read from differs.
    reader.read(musdb ? "use_random_mix_excerpts" : "use_augmented_excerpts", variant);
    if (musdb)
        reader.read("reserved_flag", reserved);
    // Runs before any dataset is built, so a bad section fails before the corpus is touched.
    reader.finish();
    // MUSDB18DataModule takes a plain worker count, so the default is filled in here; the other
    // builder receives the optional and fills it in itself.
    if (musdb)
        return MUSDB18DataModule(corpus_root, target_stem, batch_size, worker_count.value_or(defaultWorkerCount()),
                                 train, validation, test, module, variant, reserved);
    return DivideAndRemasterDataModule(corpus_root, batch_size, worker_count, train, validation, test, module, variant);
}
}
