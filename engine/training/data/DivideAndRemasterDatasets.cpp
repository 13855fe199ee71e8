/*
 * Serves the Divide and Remaster corpus as whole tracks, random excerpts, a fixed grid of
 * excerpts, or random excerpts with reverberated speech. Constructors resolve the subset to a
 * folder and list its tracks, so a wrong subset name or track count fails before an item is made.
 * For an item, get_identifier picks a track from the index, get_audio supplies its stems and
 * get_stem turns a stem name into a file. The excerpt classes load whole tracks and cut
 * afterwards. Random numbers come from the ItemRandom given to get_item, so the order of draws
 * decides what an item contains.
 */
#include "training/data/DivideAndRemasterDatasets.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "models/common/ModelOptionReader.h"
#include "training/data/CorpusFiles.h"
#include "training/data/DatasetOptions.h"
#include "training/data/RoomReverb.h"

namespace pexora
{
namespace fs = std::filesystem;

const std::vector<std::string> DivideAndRemasterDatasetBase::default_stem_names { "speech", "music", "effects", "mne",
                                                                                  "mixture" };
// File names without their suffix. `mne` has no entry because get_stem sums it from two other
// stems instead of reading a file.
const std::map<std::string, std::string> DivideAndRemasterDatasetBase::stem_file_names {
    { "speech", "speech" }, { "music", "music" }, { "effects", "sfx" }, { "mixture", "mix" }
};
const std::map<std::string, std::string> DivideAndRemasterDatasetBase::subset_folders { { "train", "tr" },
                                                                                        { "val", "cv" },
                                                                                        { "test", "tt" } };
const std::map<std::string, int64_t> DivideAndRemasterDatasetBase::counted_subsets { { "train", 3406 },
                                                                                     { "val", 487 },
                                                                                     { "test", 973 } };

DivideAndRemasterDatasetBase::DivideAndRemasterDatasetBase(std::string subset_, std::vector<std::string> stem_names_,
                                                           std::vector<std::string> track_list_, std::string data_root_,
                                                           int64_t sample_rate_, bool use_array_files_,
                                                           bool mix_from_stems_)
    : SeparationDatasetBase(std::move(subset_), std::move(stem_names_), std::move(track_list_), std::move(data_root_),
                            sample_rate_, use_array_files_, mix_from_stems_)
{
}

std::string DivideAndRemasterDatasetBase::subset_folder(const std::string& corpus_root, const std::string& subset)
{
    const auto folder = subset_folders.find(subset);
    if (folder == subset_folders.end())
        throw std::invalid_argument("Divide and Remaster has no subset '" + subset + "' (train, val, test)");
    return (fs::path(corpus_root) / folder->second).string();
}

// A subset in counted_subsets must match exactly: a `val` folder with 486 or 488 track folders is
// an error. Any other subset passes with whatever count it has.
std::vector<std::string> DivideAndRemasterDatasetBase::list_tracks(const std::string& subset, const std::string& folder)
{
    auto tracks = listTrackFolders(folder);
    const auto counted = counted_subsets.find(subset);
    if (counted != counted_subsets.end() && static_cast<int64_t>(tracks.size()) != counted->second)
        throw std::runtime_error("Divide and Remaster subset '" + subset + "' in " + folder + " holds "
                                 + std::to_string(tracks.size()) + " track folders, not "
                                 + std::to_string(counted->second));
    return tracks;
}

torch::Tensor DivideAndRemasterDatasetBase::get_stem(const std::string& stem, const TrackIdentifier& identifier) const
{
    // The composite has to be caught before the lookup below, which has no entry for it and would
    // throw. Each recursive call reads one component, so `mne` costs two file reads.
    if (stem == composite_stem)
        return get_stem(composite_first, identifier) + get_stem(composite_second, identifier);
    const auto file = stem_file_names.find(stem);
    if (file == stem_file_names.end())
        throw std::out_of_range("Divide and Remaster has no stem '" + stem + "'");
    const auto path = fs::path(data_root) / identifier.at("track_id")
                      / (file->second + (use_array_files ? array_file_suffix : audio_file_suffix));
    return readStemFile(path, use_array_files, sample_rate);
}

TrackIdentifier DivideAndRemasterDatasetBase::get_identifier(int64_t index) const
{
    return trackIdentifierAt(track_list, index);
}

TrackExample DivideAndRemasterDatasetBase::track_item(int64_t index) const
{
    // get_identifier is virtual, so a subclass that wraps the index has its own mapping applied
    // here.
    const auto identifier = get_identifier(index);
    return { get_audio(identifier), subset + track_id_separator + identifier.at("track_id") };
}

TrackExample DivideAndRemasterDatasetBase::get_item(int64_t index, ItemRandom&) const
{
    return track_item(index);
}

namespace
{
const std::vector<std::string>& dnrStemNames(const std::optional<std::vector<std::string>>& names)
{
    // A list that was given but is empty counts as given and does not fall back to the defaults.
    return names ? *names : DivideAndRemasterDatasetBase::default_stem_names;
}

int64_t trackCount(const std::vector<std::string>& tracks)
{
    return static_cast<int64_t>(tracks.size());
}

// Must run before trackOf, where a count of 0 would make the integer remainder undefined.
void requireTracks(int64_t count, const std::string& subset)
{
    if (count == 0)
        throw std::out_of_range("Divide and Remaster subset '" + subset + "' holds no tracks");
}

// Floored modulo: track i mod count.
int64_t trackOf(int64_t index, int64_t count)
{
    return ((index % count) + count) % count;
}

// Taking off the floored remainder first makes the division exact, so it rounds down for negative
// indices too: -1 with count 5 gives (-1 - 4) / 5 = -1, where plain division gives 0.
int64_t floorDiv(int64_t index, int64_t count)
{
    return (index - trackOf(index, count)) / count;
}
}

DivideAndRemasterTrackOptions DivideAndRemasterTrackOptions::read(const std::string& corpus_root,
                                                                  const std::string& subset, const YAML::Node& kwargs)
{
    const std::string owner = "DivideAndRemasterTrackDataset";
    ModelOptionReader reader(kwargs, owner);
    refuseCallerOptions(reader, owner, { "corpus_root", "subset" });
    DivideAndRemasterTrackOptions options;
    options.corpus_root = corpus_root;
    options.subset = subset;
    options.stem_names = readStemNames(reader);
    reader.read("sample_rate", options.sample_rate);
    reader.read("use_array_files", options.use_array_files);
    reader.finish();
    return options;
}

// The base is built first, so track_count can be taken from its track_list. Both subset_folder
// calls need the same arguments, or the listed track ids would be looked up in another folder.
DivideAndRemasterTrackDataset::DivideAndRemasterTrackDataset(const DivideAndRemasterTrackOptions& o)
    : DivideAndRemasterDatasetBase(o.subset, dnrStemNames(o.stem_names),
                                   list_tracks(o.subset, subset_folder(o.corpus_root, o.subset)),
                                   subset_folder(o.corpus_root, o.subset), o.sample_rate, o.use_array_files),
      track_count(trackCount(track_list))
{
}

namespace
{
// `grid` picks the owner name used in errors and the required option: hop_duration for the grid,
// dataset_length otherwise. The one not read keeps its default of 0.
DivideAndRemasterExcerptOptions readExcerptOptions(const std::string& corpus_root, const std::string& subset,
                                                   const YAML::Node& kwargs, bool grid)
{
    const std::string owner = grid ? "DivideAndRemasterGridExcerptDataset" : "DivideAndRemasterRandomExcerptDataset";
    ModelOptionReader reader(kwargs, owner);
    refuseCallerOptions(reader, owner, { "corpus_root", "subset" });
    DivideAndRemasterExcerptOptions options;
    options.corpus_root = corpus_root;
    options.subset = subset;
    if (grid)
        reader.require("hop_duration", options.hop_duration);
    else
        reader.require("dataset_length", options.dataset_length);
    reader.require("excerpt_duration", options.excerpt_duration);
    options.stem_names = readStemNames(reader);
    reader.read("sample_rate", options.sample_rate);
    reader.read("use_array_files", options.use_array_files);
    reader.finish();
    return options;
}

// The cast drops the fraction: 0.5 seconds at 44100 gives 22050 samples, while 0.00001 seconds
// gives 0.441, which becomes 0 and is refused.
int64_t samplesOf(double seconds, int64_t sample_rate, const char* what)
{
    const auto samples = static_cast<int64_t>(seconds * static_cast<double>(sample_rate));
    if (samples <= 0)
        throw std::invalid_argument(std::string(what) + " must be at least one sample long");
    return samples;
}

// The excerpt [start, start + length) of every stem, cut along the last axis.
torch::Tensor cutExcerpt(const torch::Tensor& stem, int64_t start, int64_t length)
{
    // Clamping both values keeps narrow() inside the tensor. With 100 samples, start 80 and length
    // 50 yield 20 samples, and start 120 yields an empty piece at position 100.
    const auto available = std::max<int64_t>(0, std::min(length, stem.size(-1) - start));
    return stem.narrow(-1, std::min(start, stem.size(-1)), available);
}

// A random start within the shortest stem, so every stem yields a whole excerpt.
int64_t randomStart(const StemAudioMap& audio, int64_t excerpt_samples, const std::string& track, ItemRandom& random)
{
    // max() stands for "no stem with a time axis". Zero-dimensional tensors are passed over, and
    // if there is nothing else the start is 0 and no number is drawn.
    int64_t shortest = std::numeric_limits<int64_t>::max();
    for (const auto& [stem, samples] : audio)
        if (samples.dim() > 0)
            shortest = std::min(shortest, samples.size(-1));
    if (shortest == std::numeric_limits<int64_t>::max())
        return 0;
    if (shortest < excerpt_samples)
        throw std::runtime_error("track " + track + " has " + std::to_string(shortest)
                                 + " samples, fewer than one excerpt of " + std::to_string(excerpt_samples));
    // The + 1 admits the last start that still fits: 2646000 samples with an excerpt of 264600
    // allow starts 0 to 2381400. Equal lengths give a bound of 1, so start 0.
    return random.index(shortest - excerpt_samples + 1);
}
}

DivideAndRemasterExcerptOptions DivideAndRemasterExcerptOptions::readRandom(const std::string& corpus_root,
                                                                            const std::string& subset,
                                                                            const YAML::Node& kwargs)
{
    return readExcerptOptions(corpus_root, subset, kwargs, false);
}

DivideAndRemasterExcerptOptions DivideAndRemasterExcerptOptions::readGrid(const std::string& corpus_root,
                                                                          const std::string& subset,
                                                                          const YAML::Node& kwargs)
{
    return readExcerptOptions(corpus_root, subset, kwargs, true);
}

DivideAndRemasterRandomExcerptDataset::DivideAndRemasterRandomExcerptDataset(const DivideAndRemasterExcerptOptions& o)
    : DivideAndRemasterDatasetBase(o.subset, dnrStemNames(o.stem_names),
                                   list_tracks(o.subset, subset_folder(o.corpus_root, o.subset)),
                                   subset_folder(o.corpus_root, o.subset), o.sample_rate, o.use_array_files),
      track_count(trackCount(track_list)), dataset_length(o.dataset_length),
      excerpt_samples(samplesOf(o.excerpt_duration, o.sample_rate, "excerpt_duration"))
{
    if (dataset_length < 0)
        throw std::invalid_argument("dataset_length must not be negative");
}

// dataset_length may exceed the track count, so the index wraps: with 487 tracks, items 0, 487 and
// 974 all use track 0, each with its own random start.
TrackIdentifier DivideAndRemasterRandomExcerptDataset::get_identifier(int64_t index) const
{
    requireTracks(track_count, subset);
    return DivideAndRemasterDatasetBase::get_identifier(trackOf(index, track_count));
}

TrackExample DivideAndRemasterRandomExcerptDataset::get_item(int64_t index, ItemRandom& random) const
{
    const auto identifier = get_identifier(index);
    const auto audio = get_audio(identifier);
    // One start for the whole item keeps the stems aligned in time, so the mixture still matches
    // its sources.
    const auto start = randomStart(audio, excerpt_samples, identifier.at("track_id"), random);
    StemAudioMap cut;
    for (const auto& [stem, samples] : audio)
        cut.emplace_back(stem, samples.dim() > 0 ? cutExcerpt(samples, start, excerpt_samples) : samples);
    return { std::move(cut), subset + track_id_separator + identifier.at("track_id") };
}

namespace
{
// Counts the starts whose excerpt ends within the track. For 60 seconds, excerpts of 6 and a hop
// of 1 this is floor(54) + 1 = 55, with starts at 0 to 54 seconds. An excerpt longer than the
// track gives 0.
int64_t gridExcerpts(double track_length, const DivideAndRemasterExcerptOptions& o)
{
    if (o.hop_duration <= 0)
        throw std::invalid_argument("hop_duration must be positive");
    if (o.excerpt_duration > track_length)
        return 0;
    // Every excerpt that fits; a hair of slack absorbs rounding of the durations.
    return static_cast<int64_t>(std::floor((track_length - o.excerpt_duration) / o.hop_duration + 1e-9)) + 1;
}
}

// Members are initialised in declaration order, and excerpt_count multiplies two others, so it
// must be declared after them. One track_length applies to all tracks; the grid does not look at
// their real lengths.
DivideAndRemasterGridExcerptDataset::DivideAndRemasterGridExcerptDataset(const DivideAndRemasterExcerptOptions& o,
                                                                         double track_length)
    : DivideAndRemasterDatasetBase(o.subset, dnrStemNames(o.stem_names),
                                   list_tracks(o.subset, subset_folder(o.corpus_root, o.subset)),
                                   subset_folder(o.corpus_root, o.subset), o.sample_rate, o.use_array_files),
      track_count(trackCount(track_list)),
      excerpt_samples(samplesOf(o.excerpt_duration, o.sample_rate, "excerpt_duration")),
      hop_samples(samplesOf(o.hop_duration, o.sample_rate, "hop_duration")),
      excerpts_per_track(gridExcerpts(track_length, o)), excerpt_count(track_count * excerpts_per_track)
{
}

TrackIdentifier DivideAndRemasterGridExcerptDataset::get_identifier(int64_t index) const
{
    requireTracks(track_count, subset);
    return DivideAndRemasterDatasetBase::get_identifier(trackOf(index, track_count));
}

TrackExample DivideAndRemasterGridExcerptDataset::get_item(int64_t index, ItemRandom&) const
{
    // An index past the end is refused, not wrapped: get_identifier would still find a track for
    // it, but the start would lie beyond the grid. With no tracks every index is refused here.
    if (index < 0 || index >= excerpt_count)
        throw std::out_of_range("excerpt index " + std::to_string(index) + " outside 0 to "
                                + std::to_string(excerpt_count) + " - 1");
    auto item = track_item(index);
    // Tracks vary fastest. With 487 tracks, index 1000 is track 1000 mod 487 = 26 at grid position
    // (1000 - 26) / 487 = 2, so a hop of 44100 samples puts the start at 88200.
    const auto start = floorDiv(index, track_count) * hop_samples;
    for (auto& [stem, samples] : item.stem_audio)
        for (const auto& listed : stem_names)
            if (listed == stem)
            {
                samples = cutExcerpt(samples, start, excerpt_samples);
                // Without the break, a name listed twice would cut the same tensor again, counting
                // `start` from the already shortened piece.
                break;
            }
    return item;
}

DivideAndRemasterAugmentedExcerptDataset::DivideAndRemasterAugmentedExcerptDataset(
    const DivideAndRemasterExcerptOptions& options)
    : DivideAndRemasterRandomExcerptDataset(options)
{
}

TrackExample DivideAndRemasterAugmentedExcerptDataset::get_item(int64_t index, ItemRandom& random) const
{
    auto item = DivideAndRemasterRandomExcerptDataset::get_item(index, random);
    auto& dry = namedTensor(item.stem_audio, effect_stem, "the augmented excerpt");
    const auto n = dry.size(-1);
    // These draws follow the excerpt start in a fixed order: `a` first, then the other three from
    // left to right, as a braced list guarantees. Reordering them changes the augmented items of a
    // given seed. The third and fourth settings are complements that add up to 1.
    const double a = random.unit();
    RoomReverb reverb({ random.unit(), random.unit(), a, 1.0 - a, random.unit() });
    // Keeping the first n samples gives the processed stem the length it had before, so it still
    // lines up with the others when they are summed.
    setNamedTensor(item.stem_audio, effect_stem,
                   reverb.process(dry, static_cast<double>(sample_rate)).narrow(-1, 0, n));

    // The sources are collected after the replacement, so the new mixture contains the
    // reverberated stem. `mne` needs no update, since it is the sum of music and effects alone.
    StemAudioMap sources;
    for (const auto& stem : source_stem_names)
        sources.emplace_back(stem, namedTensor(item.stem_audio, stem, "the augmented excerpt"));
    setNamedTensor(item.stem_audio, mixture_stem, compute_mixture(sources));
    return item;
}
}
