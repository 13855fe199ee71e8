#pragma once

#include <torch/torch.h>

#include <cstdint>
#include <string>
#include <vector>

#include "training/data/ItemRandom.h"
#include "training/data/TrainingRecords.h"

namespace pexora
{
// Base of every training dataset: the settings every dataset is built with and
// the assembly of one track's stems, with the mixture read like a stem or
// summed from the source stems. Items are made by `get_item`, which the loader
// may call from several threads at once: datasets keep no mutable state.
class SeparationDatasetBase
{
public:
    SeparationDatasetBase(std::string subset, std::vector<std::string> stem_names, std::vector<std::string> track_list,
                          std::string data_root, int64_t sample_rate, bool use_array_files, bool mix_from_stems);
    virtual ~SeparationDatasetBase() = default;

    // The number of items.
    virtual int64_t size() const = 0;
    // Item `index`; its random draws come from `random` only.
    virtual TrackExample get_item(int64_t index, ItemRandom& random) const = 0;

    // One stem of one track, as stored.
    virtual torch::Tensor get_stem(const std::string& stem, const TrackIdentifier& identifier) const;
    virtual TrackIdentifier get_identifier(int64_t index) const = 0;

    // Every stem of `stems` through get_stem, in order.
    StemAudioMap _get_audio(const std::vector<std::string>& stems, const TrackIdentifier& identifier) const;
    // The stems of `stem_names`, or the source stems and their sum under
    // `mixture_stem` (last) when `mix_from_stems` is set.
    StemAudioMap get_audio(const TrackIdentifier& identifier) const;
    // The sum of every entry but the mixture, in map order; a scalar zero for none.
    static torch::Tensor compute_mixture(const StemAudioMap& audio);

    const std::string subset;
    const std::vector<std::string> stem_names;
    const std::vector<std::string> source_stem_names;
    const std::vector<std::string> track_list;
    const std::string data_root;
    const int64_t sample_rate;
    const bool use_array_files;
    const bool mix_from_stems;
};

// The one-entry identifier {"track_id": track_list[index]}; an index outside
// the list is an error.
TrackIdentifier trackIdentifierAt(const std::vector<std::string>& track_list, int64_t index);

// `names` without every `mixture_stem`, order kept.
std::vector<std::string> withoutMixture(const std::vector<std::string>& names);
}
