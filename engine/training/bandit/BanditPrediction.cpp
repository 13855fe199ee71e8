/*
 * Separates a batch for prediction and either writes each track's stems as WAV files or returns
 * them as tensors. predict_step and get_stems both start in predictEntries, which runs the model
 * and can add a residual, sums of stems and a folded layout. They then walk items and stems,
 * scoring through scoreItem where the batch holds a reference. The output folder must be set
 * beforehand. predict_step also remembers accepted track names across calls, so a name repeated in
 * a later batch is refused.
 */
#include "training/bandit/BanditTrainingSystem.h"

#include "service/AudioFiles.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace pexora
{
namespace
{
// These texts must match result names of the configured test metrics, since reported() looks the
// values up by them.
constexpr const char* REPORTED_METRIC_1 = "snr";
constexpr const char* REPORTED_METRIC_2 = "sisnr";
constexpr const char* REPORTED_METRIC_3 = "sdr";
constexpr const char* SCORE_TEXT_1 = "_snr=";
constexpr const char* SCORE_TEXT_2 = "_sdr=";
constexpr const char* SCORED_FILE_SUFFIX = ".wav";
constexpr const char* PLAIN_FILE_SUFFIX = ".wav";

// Used for the console and for file names: 12.34567 becomes 12.346.
std::string metricText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// item() needs a tensor with exactly one element, so a reported metric has to be a scalar.
double reported(const NamedTensors& values, const char* name, const std::string& stem)
{
    return namedTensor(values, name, "the test metrics of " + stem).to(torch::kFloat64).item<double>();
}

// Combinations of `size` of `count` positions, in lexicographic order.
void combinations(int64_t count, int64_t size, const std::function<void(const std::vector<int64_t>&)>& visit)
{
    // Starts at 0, 1, ... size-1. For count 4 and size 2 the visits are 01, 02, 03, 12, 13, 23.
    // The caller must keep size at or below count, or positions past the end are handed out.
    std::vector<int64_t> chosen(size);
    for (int64_t i = 0; i < size; ++i)
        chosen[i] = i;
    while (true)
    {
        visit(chosen);
        // Slot i is full at count - size + i. With count 4 and size 2, [0, 3] has a full last
        // slot, so slot 0 rises to 1 and the slot after it restarts at 2. Once all slots are full,
        // i reaches -1 and the walk ends.
        int64_t i = size - 1;
        while (i >= 0 && chosen[i] == count - size + i)
            --i;
        if (i < 0)
            return;
        ++chosen[i];
        for (int64_t j = i + 1; j < size; ++j)
            chosen[j] = chosen[j - 1] + 1;
    }
}

// Keeps the last dimension and merges the others into `items` groups: [6, 2, 100] with items 2
// becomes [2, 6, 100]. reshape throws when the elements do not divide evenly.
torch::Tensor foldItems(const torch::Tensor& tensor, int64_t items)
{
    return tensor.reshape({ items, -1, tensor.size(-1) });
}
}

std::string BanditTrainingSystem::trackName(const TrainingBatch& batch, int64_t item)
{
    if (item >= static_cast<int64_t>(batch.track_id.size()))
        throw std::out_of_range("prediction needs a track text for item " + std::to_string(item));
    const auto& text = batch.track_id[item];
    const auto cut = text.rfind(TRACK_NAME_SEPARATOR);
    // The part after the last separator is the name, or the whole text without one. cut + 1 skips
    // one character, so the separator must be a single character.
    const auto name = cut == std::string::npos ? text : text.substr(cut + 1);
    // The name becomes a folder: nothing that leaves the output folder or
    // lands in another track's.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
        throw std::invalid_argument("track name \"" + name + "\" (from \"" + text + "\") cannot name an output folder");
    return name;
}

std::pair<SeparatorBatch, OutputDict> BanditTrainingSystem::predictEntries(const TrainingBatch& batch,
                                                                           int64_t batch_idx, int64_t dataloader_idx,
                                                                           const PredictionOptions& options,
                                                                           bool writeNotices)
{
    if (!predict_output_path)
        throw std::logic_error("prediction needs an output folder (set_predict_output_path)");
    // The result is dropped: this lookup only checks for the mixture before the costly separation
    // starts.
    namedTensor(batch.stem_audio, mixture_stem, "the batch's audio");
    std::pair<SeparatorBatch, OutputDict> result;
    {
        torch::NoGradGuard noGradient;
        result = predtest_step(batch, batch_idx, dataloader_idx);
    }
    auto& [separatorBatch, output] = result;
    if (writeNotices)
        std::cout << "predicted batch " << batch_idx << "\n";
    if (options.add_residual)
    {
        const auto& mixture = namedTensor(separatorBatch.audio, mixture_stem, "the batch's audio");
        // The residual is what the estimates leave over: a mixture sample of 1.0 with stems 0.6
        // and 0.3 gives 0.1. It must be formed before the combinations, whose sums would count the
        // same stems again.
        auto sum = torch::zeros_like(mixture);
        for (const auto& [stem, estimate] : output.audio)
            sum = sum + estimate;
        const auto residual = mixture - sum;
        if (writeNotices)
            std::cout << "residual " << sum.sizes() << " " << mixture.sizes() << " " << residual.sizes() << "\n";
        setNamedTensor(output.audio, RESIDUAL_STEM, residual);
    }
    if (options.add_stem_combinations)
    {
        // Copied entries, because the loop below adds to output.audio while the candidates are
        // still being read.
        NamedTensors candidates;
        for (const auto& entry : output.audio)
            if (!isMemberOf(PRIMARY_STEM_ALIASES, entry.first))
                candidates.push_back(entry);
        const auto count = static_cast<int64_t>(candidates.size());
        // C++17 lambdas cannot capture a structured binding by name, hence the `audio` alias.
        // Three candidates have three pairs and one triple.
        for (int64_t size = MIN_COMBINATION_SIZE; size <= count; ++size)
            combinations(count, size, [&, &audio = output.audio](const std::vector<int64_t>& chosen) {
                std::string name;
                torch::Tensor sum;
                for (const auto index : chosen)
                {
                    name += (name.empty() ? "" : COMBINATION_SEPARATOR) + candidates[index].first;
                    sum = sum.defined() ? sum + candidates[index].second : candidates[index].second.clone();
                }
                setNamedTensor(audio, name, sum);
            });
    }
    // Folding comes last so that the residual and the combinations are reshaped too.
    if (options.fold_batch_into_channels)
        for (auto& [stem, estimate] : output.audio)
            estimate = foldItems(estimate, N);
    return result;
}

void BanditTrainingSystem::predict_step(TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx)
{
    predict_step(batch, batch_idx, dataloader_idx, PredictionOptions {});
}

std::map<std::string, NamedTensors> BanditTrainingSystem::predict_step(const TrainingBatch& batch, int64_t batch_idx,
                                                                       int64_t dataloader_idx,
                                                                       const PredictionOptions& options)
{
    auto [separatorBatch, output] = predictEntries(batch, batch_idx, dataloader_idx, options, true);
    // Folding changes the first dimension, so the item count must follow the same option as
    // predictEntries did.
    const int64_t items = options.fold_batch_into_channels ? N : itemsOf(separatorBatch);
    // Every track name is checked before anything is written: one folder per
    // track, never one track's files over another's.
    std::vector<std::string> tracks;
    for (int64_t b = 0; b < items; ++b)
    {
        auto name = trackName(batch, b);
        if (predictedTracks.count(name) || std::find(tracks.begin(), tracks.end(), name) != tracks.end())
            throw std::invalid_argument("track name \"" + name
                                        + "\" repeats: its predictions would overwrite another's");
        tracks.push_back(std::move(name));
    }
    predictedTracks.insert(tracks.begin(), tracks.end());

    const int64_t rate = options.sample_rate.value_or(sample_rate);
    std::map<std::string, NamedTensors> scores;
    for (int64_t b = 0; b < items; ++b)
    {
        std::cout << "item " << b << "\n";
        const auto folder = *predict_output_path / tracks[b];
        for (const auto& [stem, estimate] : output.audio)
        {
            std::cout << "writing " << stem << " to " << folder.string() << "\n";
            auto fileName = stem + PLAIN_FILE_SUFFIX;
            if (const auto scored = scoreItem(separatorBatch, stem, estimate, b, options.fold_batch_into_channels))
            {
                const double first = reported(*scored, REPORTED_METRIC_1, stem);
                const double second = reported(*scored, REPORTED_METRIC_2, stem);
                const double third = reported(*scored, REPORTED_METRIC_3, stem);
                std::cout << tracks[b] << " snr=" << metricText(first) << "dB sisnr=" << metricText(second)
                          << " sdr=" << metricText(third) << "dB\n";
                // Stem vocals with snr 7.5 and sdr 8.25 becomes vocals_snr=7.500_sdr=8.250.wav;
                // without a reference it is plain vocals.wav.
                fileName =
                    stem + SCORE_TEXT_1 + metricText(first) + SCORE_TEXT_2 + metricText(third) + SCORED_FILE_SUFFIX;
                scores[stem] = *scored;
            }
            std::filesystem::create_directories(folder);
            writeStemFile(folder / fileName, estimate[b].detach().to(torch::kCPU).to(torch::kFloat32),
                          static_cast<int>(rate), StemFormat::Wav);
        }
    }
    return scores;
}

// Separates and scores like predict_step, but returns the stems in CPU memory instead of writing
// them. Track folders are still created, and predictedTracks is neither consulted nor extended.
NamedTensors BanditTrainingSystem::get_stems(const TrainingBatch& batch, int64_t batch_idx, int64_t dataloader_idx,
                                             const PredictionOptions& options)
{
    auto [separatorBatch, output] = predictEntries(batch, batch_idx, dataloader_idx, options, false);
    const int64_t items = options.fold_batch_into_channels ? N : itemsOf(separatorBatch);
    NamedTensors stems;
    for (int64_t b = 0; b < items; ++b)
    {
        const auto folder = *predict_output_path / trackName(batch, b);
        for (const auto& [stem, estimate] : output.audio)
        {
            if (const auto scored = scoreItem(separatorBatch, stem, estimate, b, options.fold_batch_into_channels))
                std::cout << trackName(batch, b) << " " << stem << " scored\n";
            std::filesystem::create_directories(folder);
            setNamedTensor(stems, stem, estimate[b].detach().to(torch::kCPU));
        }
    }
    return stems;
}

// No reference for the stem gives nullopt, the normal case for a residual or a combination; a
// reference without test metrics is an error.
std::optional<NamedTensors> BanditTrainingSystem::scoreItem(const SeparatorBatch& batch, const std::string& stem,
                                                            const torch::Tensor& estimate, int64_t item, bool folded)
{
    const auto* reference = findStem(batch.audio, stem);
    if (reference == nullptr)
        return std::nullopt;
    const auto found =
        std::find_if(test_metrics.begin(), test_metrics.end(), [&](const auto& e) { return e.first == stem; });
    if (found == test_metrics.end())
        throw std::out_of_range("no test metrics for stem '" + stem + "'");
    // Estimate first, as training scores; a folded estimate meets its
    // reference folded alike.
    const auto target = folded ? foldItems(*reference, N) : *reference;
    auto& collection = *found->second;
    // Resetting first makes the values belong to this item alone and discards whatever the stem's
    // test collection had gathered.
    collection.reset();
    collection.update(estimate[item].unsqueeze(0), target[item].unsqueeze(0));
    NamedTensors values;
    for (auto& [name, value] : collection.compute())
        values.emplace_back(name, value);
    return values;
}

}
