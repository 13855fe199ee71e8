#pragma once

#include <torch/torch.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/bandsplit/BandSpecList.h"

namespace pexora
{
// Layout names of the band-split separators' `band_specs` option.
namespace band_layout_names
{
// Exact names of the fixed layout (the versioned recipe at its default version).
inline constexpr const char* fixedLayouts[] = { "fixed", "versioned" };
// Markers looked for inside a name, tested in this order; the first found
// selects a filter-bank layout.
inline constexpr const char* melMarker = "mel";
inline constexpr const char* musicalMarker = "musical";
inline constexpr const char* triangularBarkMarker = "tribark";
inline constexpr const char* barkMarker = "bark";
inline constexpr const char* erbMarker = "erb";
inline constexpr const char* erbExactName = "equivalent_rectangular";
// Per-stem maps.
inline constexpr const char* fourStemMap = "four_fixed";
inline constexpr const char* fourStemNames[] = { "kick", "snare", "toms", "cymbals" };
inline constexpr const char* threeStemMap = "three_shared";
inline constexpr const char* threeStemNames[] = { "kick", "snare", "cymbals" };
inline constexpr const char* singleStemMarker = "single";
inline constexpr char keySeparator = ':';
inline constexpr const char* mapLayout = "versioned";
}

// A resolved band layout: the bands, per-band frequency weights (filter-bank
// layouts only) and whether bands overlap.
struct BandLayout
{
    BandSpecList band_specs;
    std::optional<std::vector<torch::Tensor>> freq_weights;
    bool overlapping_bands = false;
};

// Resolves a layout name. A filter-bank layout needs band_count; an unknown
// name is an error naming it.
BandLayout get_band_specs(const std::string& layout_name, int64_t fft_size, int64_t sample_rate,
                          std::optional<int64_t> band_count = std::nullopt);

// A per-stem map of layouts, stems in map order.
struct BandLayoutMap
{
    std::vector<std::pair<std::string, BandSpecList>> band_specs_map;
    std::optional<std::vector<torch::Tensor>> freq_weights;
    bool overlapping_bands = false;
};

// Resolves a map layout name: the four-stem map (one fixed layout each), the
// three-stem map (one shared layout), or "<anything>single:<stem>" (one stem,
// the map layout). An unknown name is an error naming it.
BandLayoutMap get_band_specs_map(const std::string& map_layout_name, int64_t fft_size, int64_t sample_rate,
                                 std::optional<int64_t> band_count = std::nullopt);
}
