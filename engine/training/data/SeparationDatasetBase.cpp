/*
 * Assembles the named stems of one track for the datasets built on it. get_audio picks which stems
 * to read, _get_audio fetches them through the virtual get_stem, and compute_mixture sums them
 * when the mixture is not read from storage. The settings are const and fixed at construction.
 */
#include "training/data/SeparationDatasetBase.h"

#include <stdexcept>

namespace pexora
{
std::vector<std::string> withoutMixture(const std::vector<std::string>& names)
{
    std::vector<std::string> sources;
    for (const auto& name : names)
        if (name != mixture_stem)
            sources.push_back(name);
    return sources;
}

TrackIdentifier trackIdentifierAt(const std::vector<std::string>& track_list, int64_t index)
{
    if (index < 0 || index >= static_cast<int64_t>(track_list.size()))
        throw std::out_of_range("track index " + std::to_string(index) + " outside 0 to "
                                + std::to_string(track_list.size()) + " - 1");
    return { { "track_id", track_list[static_cast<size_t>(index)] } };
}

// source_stem_names is computed from the member stem_names, since the parameter has already been
// moved from. This relies on stem_names being declared first in the class.
SeparationDatasetBase::SeparationDatasetBase(std::string subset_, std::vector<std::string> stem_names_,
                                             std::vector<std::string> track_list_, std::string data_root_,
                                             int64_t sample_rate_, bool use_array_files_, bool mix_from_stems_)
    : subset(std::move(subset_)), stem_names(std::move(stem_names_)), source_stem_names(withoutMixture(stem_names)),
      track_list(std::move(track_list_)), data_root(std::move(data_root_)), sample_rate(sample_rate_),
      use_array_files(use_array_files_), mix_from_stems(mix_from_stems_)
{
}

// A default that throws, so a dataset that makes its items without stored stems need not override
// it.
torch::Tensor SeparationDatasetBase::get_stem(const std::string&, const TrackIdentifier&) const
{
    throw std::logic_error("this dataset does not read stems");
}

StemAudioMap SeparationDatasetBase::_get_audio(const std::vector<std::string>& stems,
                                               const TrackIdentifier& identifier) const
{
    StemAudioMap audio;
    for (const auto& stem : stems)
        setNamedTensor(audio, stem, get_stem(stem, identifier));
    return audio;
}

StemAudioMap SeparationDatasetBase::get_audio(const TrackIdentifier& identifier) const
{
    if (!mix_from_stems)
        return _get_audio(stem_names, identifier);
    // Only the sources are read, so get_stem is not asked for a mixture even if stem_names lists
    // one.
    auto audio = _get_audio(source_stem_names, identifier);
    auto mixture = compute_mixture(audio);
    setNamedTensor(audio, mixture_stem, std::move(mixture));
    return audio;
}

torch::Tensor SeparationDatasetBase::compute_mixture(const StemAudioMap& audio)
{
    torch::Tensor sum = torch::zeros({});
    bool any = false;
    for (const auto& [stem, samples] : audio)
        if (stem != mixture_stem)
        {
            // The clone matters with a single source: without it the mixture would share that
            // stem's memory, and an in-place change to one would alter both.
            sum = any ? sum + samples : samples.clone();
            any = true;
        }
    return sum;
}
}
