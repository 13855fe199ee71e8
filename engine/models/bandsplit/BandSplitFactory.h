#pragma once

#include <yaml-cpp/yaml.h>

#include <array>
#include <string>
#include <vector>

#include "models/common/SeparationNetwork.h"

namespace pexora
{
// Refuses a network whose stems (option `stemsOption`) are not the
// configuration's stem selection, in order, or whose sample rate is not the
// engine's: the engine reads the stem batches in that order at that rate.
void checkStemsAndRate(const std::string& network, const std::string& stemsOption,
                       const std::vector<std::string>& stems, const std::vector<std::string>& selectedStems,
                       int64_t sampleRate, int64_t engineSampleRate);

// Builds BandSplitSeparator from the configuration's model section (every
// entry one named option). Its stems must be the configuration's stem
// selection, in order, and its sample rate the engine's: the stem batches it
// returns are read in that order at that rate.
// The sizes both band-split recurrent networks share, within their ranges,
// with their parameters estimated; `chunkSamples` (0: not known) bounds one
// chunk's activations. `bands` is the layout's band count, or an upper bound.
struct BandSplitSizes
{
    int64_t channels, fft_size, window_length, hop_size, bands, layers, feature_width, hidden_width, mask_width;
    int64_t stems;
    bool both_directions;
    // The network's names of these options, in the order above.
    std::array<const char*, 9> names;
};
void checkBandSplitSizes(const std::string& network, const BandSplitSizes& sizes, int64_t chunkSamples);

SeparationNetworkPtr buildBandSplitSeparator(const YAML::Node& modelSection,
                                             const std::vector<std::string>& selectedStems, int64_t engineSampleRate,
                                             int64_t chunkSamples = 0);
}
