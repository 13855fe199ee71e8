#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "training/data/SeparationDatasetBase.h"

namespace pexora
{
// The MUSDB18 corpus, in its track form (<root>/<train|test>/<track>/<stem>)
// and its excerpt form (<root>/<target stem>/<subset>/<entry>/<stem>).
class MUSDB18DatasetBase : public SeparationDatasetBase
{
public:
    static const std::vector<std::string> default_stem_names;
    static constexpr const char* training_subset = "train";
    static constexpr const char* validation_subset = "val";
    static constexpr const char* test_subset = "test";
    static constexpr int64_t corpus_sample_rate = 44100;

    MUSDB18DatasetBase(std::string subset, std::vector<std::string> stem_names, std::vector<std::string> track_list,
                       std::string data_root, int64_t sample_rate = corpus_sample_rate, bool use_array_files = false);

    torch::Tensor get_stem(const std::string& stem, const TrackIdentifier& identifier) const override;
    TrackIdentifier get_identifier(int64_t index) const override;
    TrackExample get_item(int64_t index, ItemRandom& random) const override;

protected:
    TrackExample track_item(const TrackIdentifier& identifier) const;
};

// Whole tracks: the test folder (50 tracks), or the training folder (100)
// split into training and validation by `validation_tracks`.
class MUSDB18TrackDataset : public MUSDB18DatasetBase
{
public:
    static const std::vector<std::string> validation_tracks;

    MUSDB18TrackDataset(const std::string& corpus_root, const std::string& subset,
                        const std::optional<std::vector<std::string>>& stem_names = std::nullopt);
    // Keyword options: stem_names.
    static std::shared_ptr<MUSDB18TrackDataset> from_options(const std::string& corpus_root, const std::string& subset,
                                                             const YAML::Node& kwargs);

    int64_t size() const override { return track_count; }

    const int64_t track_count;
};

struct MUSDB18ExcerptOptions
{
    std::optional<std::vector<std::string>> stem_names;
    std::optional<int64_t> dataset_length;
    bool use_array_files = false;
    // Random mix only.
    std::optional<double> mix_probability;
    double excerpt_duration = 6.0;
    std::pair<double, double> gain_range { -6.0, 6.0 };
    double keep_gain_probability = 0.5;
    bool normalize_peaks = true;

    // Keyword options of the target excerpt dataset, or with `random_mix` of
    // the random mix dataset; an unknown option is an error naming it.
    static MUSDB18ExcerptOptions read(const YAML::Node& kwargs, bool random_mix);
};

// Prepared entries, served whole; item i is entry i mod entry_count.
class MUSDB18TargetExcerptDataset : public MUSDB18DatasetBase
{
public:
    MUSDB18TargetExcerptDataset(const std::string& corpus_root, const std::string& subset,
                                const std::string& target_stem, const MUSDB18ExcerptOptions& options = {});

    int64_t size() const override { return dataset_length; }
    TrackIdentifier get_identifier(int64_t index) const override;
    TrackExample get_item(int64_t index, ItemRandom& random) const override;

    const int64_t entry_count;
    const std::string target_stem;
    const int64_t dataset_length;
};

// Each stem but the target may come from another random entry; each stem is
// scaled by a fixed or drawn gain inside a window at a random position; the
// mixture is their sum; the item is scaled down when its peak exceeds 1.
class MUSDB18RandomMixExcerptDataset : public MUSDB18TargetExcerptDataset
{
public:
    static constexpr double fixed_gain = 1.0;
    static constexpr double gain_base = 10.0;
    static constexpr double gain_divisor = 20.0; // levels in dB
    static constexpr double peak_limit = 1.0;

    MUSDB18RandomMixExcerptDataset(const std::string& corpus_root, const std::string& subset,
                                   const std::string& target_stem, const MUSDB18ExcerptOptions& options = {});

    TrackExample get_item(int64_t index, ItemRandom& random) const override;

    const double mix_probability;
    const double keep_gain_probability;
    const double excerpt_duration;
    const std::pair<double, double> gain_range;
    const bool normalize_peaks;
    const int64_t excerpt_samples;
};
}
