/*
 * Serves MUSDB18 as whole tracks, as stored excerpts for one target stem, or as items remixed at
 * load time. Whole tracks lie under a training or test folder, excerpts under target stem and then
 * subset; each track or entry is a folder with one file per stem. For the first two kinds,
 * get_item maps the index through the virtual get_identifier and track_item loads the stems, while
 * the random mix builds its item stem by stem. Reading options only fills a struct; the
 * constructors check lengths and derive the mix probability.
 */
#include "training/data/MUSDB18Datasets.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "models/common/ModelOptionReader.h"
#include "training/data/CorpusFiles.h"
#include "training/data/DatasetOptions.h"

namespace pexora
{
namespace fs = std::filesystem;

const std::vector<std::string> MUSDB18DatasetBase::default_stem_names { "vocals", "bass", "drums", "other", "mixture" };

// Matched against folder names exactly, so a difference in spelling or case from the disk is no
// match and fails the count check in tracksOf.
const std::vector<std::string> MUSDB18TrackDataset::validation_tracks {
    "Actions - One Minute Smile",
    "Clara Berry And Wooldog - Waltz For My Victims",
    "Johnny Lokke - Promises & Lies",
    "Patrick Talbot - A Reason To Leave",
    "Triviul - Angelsaint",
    "Alexander Ross - Goodbye Bolero",
    "Fergessen - Nos Palpitants",
    "Leaf - Summerghost",
    "Skelpolu - Human Mistakes",
    "Young Griffo - Pennies",
    "ANiMAL - Rockshow",
    "James May - On The Line",
    "Meaxic - Take A Step",
    "Traffic Experiment - Sirens"
};

namespace
{
// Floored modulo over `count` entries; no entries is an error naming the folder.
int64_t entryOf(int64_t index, int64_t count, const std::string& folder)
{
    if (count == 0)
        throw std::out_of_range("no entries in " + folder);
    return ((index % count) + count) % count;
}

const std::vector<std::string>& musdbStemNames(const std::optional<std::vector<std::string>>& names)
{
    return names ? *names : MUSDB18DatasetBase::default_stem_names;
}

std::string trackFolder(const std::string& corpus_root, const std::string& subset)
{
    if (subset == MUSDB18DatasetBase::test_subset)
        return (fs::path(corpus_root) / MUSDB18DatasetBase::test_subset).string();
    // Training and validation share one folder; tracksOf tells them apart by name.
    if (subset == MUSDB18DatasetBase::training_subset || subset == MUSDB18DatasetBase::validation_subset)
        return (fs::path(corpus_root) / MUSDB18DatasetBase::training_subset).string();
    throw std::invalid_argument("MUSDB18 has no subset '" + subset + "' (train, val, test)");
}

void checkCount(size_t found, size_t expected, const std::string& what)
{
    if (found != expected)
        throw std::runtime_error(what + " holds " + std::to_string(found) + " tracks, not " + std::to_string(expected));
}

std::vector<std::string> tracksOf(const std::string& corpus_root, const std::string& subset)
{
    const auto folder = trackFolder(corpus_root, subset);
    auto tracks = listTrackFolders(folder);
    if (subset == MUSDB18DatasetBase::test_subset)
    {
        checkCount(tracks.size(), 50, "MUSDB18 test folder " + folder);
        return tracks;
    }
    checkCount(tracks.size(), 100, "MUSDB18 training folder " + folder);
    const auto& validation = MUSDB18TrackDataset::validation_tracks;
    const bool wantValidation = subset == MUSDB18DatasetBase::validation_subset;
    std::vector<std::string> kept;
    // Keeps a track when its presence in the validation list equals what is wanted: of 100
    // folders, validation keeps the 14 listed and training the other 86.
    for (const auto& track : tracks)
        if ((std::find(validation.begin(), validation.end(), track) != validation.end()) == wantValidation)
            kept.push_back(track);
    // A renamed validation track leaves the folder count at 100 but would slip into training. Here
    // it shows as 87 instead of 86, or 13 instead of 14.
    checkCount(kept.size(), wantValidation ? validation.size() : 100 - validation.size(),
               "MUSDB18 subset '" + subset + "' of " + folder);
    return kept;
}

std::string entryFolder(const std::string& corpus_root, const std::string& target_stem, const std::string& subset)
{
    return (fs::path(corpus_root) / target_stem / subset).string();
}
}

MUSDB18DatasetBase::MUSDB18DatasetBase(std::string subset_, std::vector<std::string> stem_names_,
                                       std::vector<std::string> track_list_, std::string data_root_,
                                       int64_t sample_rate_, bool use_array_files_)
    : SeparationDatasetBase(std::move(subset_), std::move(stem_names_), std::move(track_list_), std::move(data_root_),
                            sample_rate_, use_array_files_, false)
{
}

torch::Tensor MUSDB18DatasetBase::get_stem(const std::string& stem, const TrackIdentifier& identifier) const
{
    const auto path = fs::path(data_root) / identifier.at("track_id")
                      / (stem + (use_array_files ? array_file_suffix : audio_file_suffix));
    return readStemFile(path, use_array_files, sample_rate);
}

TrackIdentifier MUSDB18DatasetBase::get_identifier(int64_t index) const
{
    return trackIdentifierAt(track_list, index);
}

TrackExample MUSDB18DatasetBase::track_item(const TrackIdentifier& identifier) const
{
    return { get_audio(identifier), subset + track_id_separator + identifier.at("track_id") };
}

TrackExample MUSDB18DatasetBase::get_item(int64_t index, ItemRandom&) const
{
    return track_item(get_identifier(index));
}

MUSDB18TrackDataset::MUSDB18TrackDataset(const std::string& corpus_root, const std::string& subset_,
                                         const std::optional<std::vector<std::string>>& stem_names_)
    : MUSDB18DatasetBase(subset_, musdbStemNames(stem_names_), tracksOf(corpus_root, subset_),
                         trackFolder(corpus_root, subset_)),
      track_count(static_cast<int64_t>(track_list.size()))
{
}

std::shared_ptr<MUSDB18TrackDataset>
MUSDB18TrackDataset::from_options(const std::string& corpus_root, const std::string& subset, const YAML::Node& kwargs)
{
    ModelOptionReader reader(kwargs, "MUSDB18TrackDataset");
    refuseCallerOptions(reader, "MUSDB18TrackDataset", { "corpus_root", "subset" });
    const auto stem_names = readStemNames(reader);
    reader.finish();
    return std::make_shared<MUSDB18TrackDataset>(corpus_root, subset, stem_names);
}

// random_mix decides which options are read at all: use_array_files only for stored excerpts, the
// mixing options only for the random mix. stem_names and dataset_length serve both.
MUSDB18ExcerptOptions MUSDB18ExcerptOptions::read(const YAML::Node& kwargs, bool random_mix)
{
    const std::string owner = random_mix ? "MUSDB18RandomMixExcerptDataset" : "MUSDB18TargetExcerptDataset";
    ModelOptionReader reader(kwargs, owner);
    refuseCallerOptions(reader, owner, { "corpus_root", "subset", "target_stem" });
    MUSDB18ExcerptOptions options;
    options.stem_names = readStemNames(reader);
    reader.read("dataset_length", options.dataset_length);
    if (!random_mix)
        reader.read("use_array_files", options.use_array_files);
    else
    {
        // Absent and null both leave the optional empty, which tells mixProbability to derive a
        // value. An explicit 0 is different: it means stems are never swapped.
        if (const auto node = reader.node("mix_probability"); node.IsDefined() && !node.IsNull())
        {
            double value = 0;
            reader.read("mix_probability", value);
            options.mix_probability = value;
        }
        reader.read("excerpt_duration", options.excerpt_duration);
        // Unlike for mix_probability, a null here is not a pair and is reported as a type error.
        // The catch gives a failed number conversion the same message as a wrong shape.
        if (const auto node = reader.node("gain_range"); node.IsDefined())
        {
            if (!node.IsSequence() || node.size() != 2)
                reader.typeError("gain_range", "a pair of numbers");
            try
            {
                options.gain_range = { node[0].as<double>(), node[1].as<double>() };
            }
            catch (const YAML::Exception&)
            {
                reader.typeError("gain_range", "a pair of numbers");
            }
        }
        reader.read("keep_gain_probability", options.keep_gain_probability);
        reader.read("normalize_peaks", options.normalize_peaks);
    }
    reader.finish();
    return options;
}

// The subset serves directly as a folder name, and no fixed track count is checked. dataset_length
// falls back to entry_count, so entry_count has to be declared before it in the class.
MUSDB18TargetExcerptDataset::MUSDB18TargetExcerptDataset(const std::string& corpus_root, const std::string& subset_,
                                                         const std::string& target_stem_,
                                                         const MUSDB18ExcerptOptions& options)
    : MUSDB18DatasetBase(subset_, musdbStemNames(options.stem_names),
                         listTrackFolders(entryFolder(corpus_root, target_stem_, subset_)),
                         entryFolder(corpus_root, target_stem_, subset_), corpus_sample_rate, options.use_array_files),
      entry_count(static_cast<int64_t>(track_list.size())), target_stem(target_stem_),
      dataset_length(options.dataset_length.value_or(entry_count))
{
    if (dataset_length < 0)
        throw std::invalid_argument("dataset_length must not be negative");
}

// Indices wrap over the entries: a dataset_length of 2500 with 1000 entries uses the first 500
// entries three times and the rest twice.
TrackIdentifier MUSDB18TargetExcerptDataset::get_identifier(int64_t index) const
{
    return MUSDB18DatasetBase::get_identifier(entryOf(index, entry_count, data_root));
}

TrackExample MUSDB18TargetExcerptDataset::get_item(int64_t index, ItemRandom&) const
{
    return track_item(get_identifier(index));
}

namespace
{
// Without a given value this is the share of items beyond one pass over the entries: 1000 entries
// and a length of 4000 give (4000 - 1000) / 4000 = 0.75. A length below the entry count gives a
// negative result, and the comparison with unit() then never swaps a stem.
double mixProbability(const MUSDB18ExcerptOptions& options, int64_t entry_count)
{
    if (options.mix_probability)
        return *options.mix_probability;
    if (!options.dataset_length || *options.dataset_length <= 0)
        throw std::invalid_argument(
            "MUSDB18RandomMixExcerptDataset: a positive dataset_length is needed when mix_probability is not given");
    const auto length = static_cast<double>(*options.dataset_length);
    return (length - static_cast<double>(entry_count)) / length;
}

// Runs while the base is being built, before mixProbability, so a missing dataset_length is an
// error even when mix_probability is given. Only the shared options are passed on.
MUSDB18ExcerptOptions targetOptions(const MUSDB18ExcerptOptions& options)
{
    if (!options.dataset_length)
        throw std::invalid_argument("MUSDB18RandomMixExcerptDataset: dataset_length is required");
    MUSDB18ExcerptOptions target;
    target.stem_names = options.stem_names;
    target.dataset_length = options.dataset_length;
    return target;
}
}

// entry_count and sample_rate belong to the base classes, so they are ready when these members are
// computed. The cast drops the fraction, so a duration shorter than one sample is refused like 0.
MUSDB18RandomMixExcerptDataset::MUSDB18RandomMixExcerptDataset(const std::string& corpus_root,
                                                               const std::string& subset_,
                                                               const std::string& target_stem_,
                                                               const MUSDB18ExcerptOptions& options)
    : MUSDB18TargetExcerptDataset(corpus_root, subset_, target_stem_, targetOptions(options)),
      mix_probability(mixProbability(options, entry_count)), keep_gain_probability(options.keep_gain_probability),
      excerpt_duration(options.excerpt_duration), gain_range(options.gain_range),
      normalize_peaks(options.normalize_peaks),
      excerpt_samples(static_cast<int64_t>(options.excerpt_duration * static_cast<double>(sample_rate)))
{
    if (excerpt_samples <= 0)
        throw std::invalid_argument("MUSDB18RandomMixExcerptDataset: excerpt_duration must be positive");
}

TrackExample MUSDB18RandomMixExcerptDataset::get_item(int64_t index, ItemRandom& random) const
{
    const auto entry = get_identifier(index);
    StemAudioMap audio;
    for (const auto& stem : source_stem_names)
    {
        auto identifier = entry;
        // The target test comes first, so the target stem draws no number here and stays with the
        // item's own entry. Each other stem is swapped independently, and the random pick may land
        // on the same entry again.
        if (stem != target_stem && random.unit() < mix_probability)
            identifier = get_identifier(random.index(entry_count));
        // The item's own copy: scaling it never reaches a shared buffer or the file.
        auto samples = get_stem(stem, identifier).clone();

        const auto n = samples.size(-1);
        // The comparison keeps the bound positive, as index() throws at 0. A stem no longer than
        // the excerpt starts at 0 without a draw.
        const int64_t start = excerpt_samples < n ? random.index(n - excerpt_samples) : 0;
        double gain = fixed_gain;
        // With keep_gain_probability 0.25, a draw of 0.1 keeps fixed_gain, while 0.6 leads to a
        // second draw from gain_range that the power turns into a factor.
        if (random.unit() >= keep_gain_probability)
            gain = std::pow(gain_base, random.uniform(gain_range.first, gain_range.second) / gain_divisor);
        // narrow() returns a view, so mul_ writes through into `samples`, which is then appended
        // at its full length.
        auto window = samples.narrow(-1, start, std::min(excerpt_samples, n - start));
        window.mul_(gain);
        audio.emplace_back(stem, std::move(samples));
    }
    // Computed after the loop, so the mixture reflects the swapped and scaled stems.
    setNamedTensor(audio, mixture_stem, compute_mixture(audio));

    if (normalize_peaks)
    {
        // Only the stems in stem_names are measured, but all tensors in `audio` are divided by the
        // same peak, so the mixture stays the sum of its sources. If a peak of 1.6 is over the
        // limit, the loudest measured sample ends at 1.0.
        double peak = 0.0;
        for (const auto& stem : stem_names)
            peak = std::max(peak, namedTensor(audio, stem, "the mixed item").abs().max().item<double>());
        if (peak > peak_limit)
            for (auto& [stem, samples] : audio)
                samples = samples / peak;
    }
    // The name comes from the item's own entry, even when other stems were taken from elsewhere.
    return { std::move(audio), subset + track_id_separator + entry.at("track_id") };
}
}
