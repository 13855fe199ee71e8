#pragma once

#include <torch/torch.h>

#include <map>
#include <string>
#include <vector>

#include "models/bandsplit/SeparatorBatch.h"

namespace pexora
{
// Stem name -> that stem's audio, in insertion order; the mixture, when
// present, under `mixture_stem`. The same record as the separators' `audio`.
using StemAudioMap = NamedTensors;

// The one stem name reserved for the mixture, as the separators name it.
inline constexpr const char* mixture_stem = batch_keys::mixture;

// Separator between the subset and the folder name in `track_id`; the last
// piece of a `track_id` is the track's folder name.
inline constexpr const char* track_id_separator = "/";

// One training example: channels x samples per stem.
struct TrackExample
{
    StemAudioMap stem_audio;
    std::string track_id;
};

// Examples collated into a batch: items x channels x samples per stem, one
// `track_id` per item in batch order. This is the training system's batch.
struct TrackExampleBatch
{
    StemAudioMap stem_audio;
    std::vector<std::string> track_id;
};
using TrainingBatch = TrackExampleBatch;

struct LabelledTrackExample
{
    StemAudioMap stem_audio;
    std::string track_id;
    std::string label;
};

// How a dataset names one track: for the corpus datasets one entry, "track_id",
// the track's folder name.
using TrackIdentifier = std::map<std::string, std::string>;
}
