#pragma once

#include <yaml-cpp/yaml.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "training/data/SeparationDatasetBase.h"

namespace pexora
{
// The Divide and Remaster corpus: <corpus_root>/<subset folder>/<track>/<stem file>.
class DivideAndRemasterDatasetBase : public SeparationDatasetBase
{
public:
    static const std::vector<std::string> default_stem_names;
    static const std::map<std::string, std::string> stem_file_names;
    static const std::map<std::string, std::string> subset_folders;
    // Subsets whose folders must hold exactly this many tracks.
    static const std::map<std::string, int64_t> counted_subsets;
    static constexpr double track_duration = 60.0;
    static constexpr int64_t corpus_sample_rate = 44100;
    static constexpr int64_t track_samples = static_cast<int64_t>(track_duration) * corpus_sample_rate;
    // Never stored: the sum of its two component stems.
    static constexpr const char* composite_stem = "mne";
    static constexpr const char* composite_first = "music";
    static constexpr const char* composite_second = "effects";

    DivideAndRemasterDatasetBase(std::string subset, std::vector<std::string> stem_names,
                                 std::vector<std::string> track_list, std::string data_root, int64_t sample_rate,
                                 bool use_array_files, bool mix_from_stems = false);

    torch::Tensor get_stem(const std::string& stem, const TrackIdentifier& identifier) const override;
    TrackIdentifier get_identifier(int64_t index) const override;
    // The whole track at `index` (through the subclass's get_identifier).
    TrackExample get_item(int64_t index, ItemRandom& random) const override;

    // The subset's folder and its track folders, with the count checked.
    static std::string subset_folder(const std::string& corpus_root, const std::string& subset);
    static std::vector<std::string> list_tracks(const std::string& subset, const std::string& folder);

protected:
    TrackExample track_item(int64_t index) const;
};

struct DivideAndRemasterTrackOptions
{
    std::string corpus_root;
    std::string subset;
    std::optional<std::vector<std::string>> stem_names; // none: the defaults
    int64_t sample_rate = DivideAndRemasterDatasetBase::corpus_sample_rate;
    bool use_array_files = false;

    // corpus_root and subset as given, the rest from keyword options; an
    // unknown option, or one repeating corpus_root or subset, is an error.
    static DivideAndRemasterTrackOptions read(const std::string& corpus_root, const std::string& subset,
                                              const YAML::Node& kwargs);
};

// Whole tracks of one subset.
class DivideAndRemasterTrackDataset : public DivideAndRemasterDatasetBase
{
public:
    explicit DivideAndRemasterTrackDataset(const DivideAndRemasterTrackOptions& options);
    int64_t size() const override { return track_count; }

    const int64_t track_count;
};

struct DivideAndRemasterExcerptOptions
{
    std::string corpus_root;
    std::string subset;
    int64_t dataset_length = 0;  // random and augmented: required
    double excerpt_duration = 0; // required
    double hop_duration = 0;     // grid: required
    std::optional<std::vector<std::string>> stem_names;
    int64_t sample_rate = DivideAndRemasterDatasetBase::corpus_sample_rate;
    bool use_array_files = false;

    static DivideAndRemasterExcerptOptions readRandom(const std::string& corpus_root, const std::string& subset,
                                                      const YAML::Node& kwargs);
    static DivideAndRemasterExcerptOptions readGrid(const std::string& corpus_root, const std::string& subset,
                                                    const YAML::Node& kwargs);
};

// `dataset_length` items, item i an excerpt at a random position of track
// i mod track_count; every stem of an item cut at the same position.
class DivideAndRemasterRandomExcerptDataset : public DivideAndRemasterDatasetBase
{
public:
    explicit DivideAndRemasterRandomExcerptDataset(const DivideAndRemasterExcerptOptions& options);

    int64_t size() const override { return dataset_length; }
    TrackIdentifier get_identifier(int64_t index) const override;
    TrackExample get_item(int64_t index, ItemRandom& random) const override;

    const int64_t track_count;
    const int64_t dataset_length;
    const int64_t excerpt_samples;
};

// Every excerpt that fits on a grid of starts 0, hop, 2 hop, ... of every
// track: item i is track i mod track_count at grid position i div track_count.
class DivideAndRemasterGridExcerptDataset : public DivideAndRemasterDatasetBase
{
public:
    // `track_length` in seconds: the corpus's track duration unless given.
    explicit DivideAndRemasterGridExcerptDataset(const DivideAndRemasterExcerptOptions& options,
                                                 double track_length = track_duration);

    int64_t size() const override { return excerpt_count; }
    TrackIdentifier get_identifier(int64_t index) const override;
    TrackExample get_item(int64_t index, ItemRandom& random) const override;

    const int64_t track_count;
    const int64_t excerpt_samples;
    const int64_t hop_samples;
    const int64_t excerpts_per_track;
    const int64_t excerpt_count;
};

// The random excerpt dataset with `effect_stem` passed through a reverb of
// random settings and the mixture summed again from the source stems.
class DivideAndRemasterAugmentedExcerptDataset : public DivideAndRemasterRandomExcerptDataset
{
public:
    static constexpr const char* effect_stem = "speech";

    explicit DivideAndRemasterAugmentedExcerptDataset(const DivideAndRemasterExcerptOptions& options);
    TrackExample get_item(int64_t index, ItemRandom& random) const override;
};
}
