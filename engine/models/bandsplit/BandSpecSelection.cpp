/*
 * Turns a layout name into concrete frequency bands, either one layout or a list of layouts per
 * stem. Names are tested in a fixed order, exact names first and then markers found anywhere in
 * the text, so the order of the tests decides which recipe an ambiguous name gets. Both the fixed
 * and the filter-bank recipes pass through fittingTheSpectrum before their bands are returned. The
 * shared and single-stem maps call get_band_specs with the map layout, while the four-stem map
 * builds its recipes directly.
 */
#include "models/bandsplit/BandSpecSelection.h"

#include <memory>
#include <stdexcept>

#include "models/bandsplit/FilterbankBandSpecification.h"
#include "models/bandsplit/FixedBandLayouts.h"

namespace pexora
{
namespace
{
using namespace band_layout_names;

bool contains(const std::string& text, const char* marker)
{
    return text.find(marker) != std::string::npos;
}

// The fixed layouts cut at fixed frequencies: at a low sample rate or a small
// transform their bands reach past the spectrum (and turn inverted), which
// the band-split layer would only notice as a shape error.
BandSpecList fittingTheSpectrum(BandSpecList bands, const std::string& layout, int64_t fft_size, int64_t sample_rate)
{
    // Band ends are exclusive, so an end equal to the bin count still fits. FFT size 2048 gives
    // 1025 bins: a band ending at 1025 passes and one ending at 1026 is refused. The start is
    // tested too, because an inverted band can have its start past the spectrum while its end is
    // inside.
    const auto bins = oneSidedBinCount(fft_size);
    for (size_t i = 0; i < bands.size(); ++i)
        if (bands[i].first > bins || bands[i].second > bins)
            throw std::invalid_argument("band layout " + layout + " does not fit sample rate "
                                        + std::to_string(sample_rate) + " Hz and FFT size " + std::to_string(fft_size)
                                        + ": band " + std::to_string(i) + " (" + std::to_string(bands[i].first) + ", "
                                        + std::to_string(bands[i].second) + ") reaches past the spectrum's "
                                        + std::to_string(bins) + " bins");
    return bands;
}

// Specification must be constructible from FFT size, sample rate and band count, and offer
// get_band_specs and get_freq_weights. The overlap flag is set for every layout built here,
// without comparing the bands.
template <typename Specification>
BandLayout filterBankLayout(const std::string& name, int64_t fft_size, int64_t sample_rate,
                            std::optional<int64_t> band_count)
{
    // Must come before the dereference of band_count below, which is undefined for an empty
    // optional.
    if (!band_count)
        throw std::invalid_argument("band layout '" + name + "' is a filter-bank layout and needs band_count");
    Specification spec(fft_size, sample_rate, *band_count);
    BandLayout layout;
    layout.band_specs = fittingTheSpectrum(spec.get_band_specs(), "'" + name + "'", fft_size, sample_rate);
    layout.freq_weights = spec.get_freq_weights();
    layout.overlapping_bands = true;
    return layout;
}
}

// The fixed names must match exactly and ignore band_count. Otherwise the first marker found wins,
// so a name holding both mel and bark gets the mel recipe.
BandLayout get_band_specs(const std::string& name, int64_t fft_size, int64_t sample_rate,
                          std::optional<int64_t> band_count)
{
    for (const char* fixed : fixedLayouts)
        if (name == fixed)
            return { fittingTheSpectrum(VersionedBandSpecification(fft_size, sample_rate).get_band_specs(),
                                        "'" + name + "'", fft_size, sample_rate),
                     std::nullopt, false };
    if (contains(name, melMarker))
        return filterBankLayout<MelBandSpecification>(name, fft_size, sample_rate, band_count);
    if (contains(name, musicalMarker))
        return filterBankLayout<MusicalBandSpecification>(name, fft_size, sample_rate, band_count);
    // Must stay ahead of the bark test: "tribark" also contains "bark" and would otherwise select
    // the plain bark recipe.
    if (contains(name, triangularBarkMarker))
        return filterBankLayout<TriangularBarkBandSpecification>(name, fft_size, sample_rate, band_count);
    if (contains(name, barkMarker))
        return filterBankLayout<BarkBandSpecification>(name, fft_size, sample_rate, band_count);
    // The long name does not contain "erb", so it needs its own comparison.
    if (name == erbExactName || contains(name, erbMarker))
        return filterBankLayout<ErbBandSpecification>(name, fft_size, sample_rate, band_count);
    throw std::invalid_argument("unknown band layout '" + name
                                + "' (fixed, versioned, or a name holding mel, musical, tribark, bark or erb)");
}

BandLayoutMap get_band_specs_map(const std::string& name, int64_t fft_size, int64_t sample_rate,
                                 std::optional<int64_t> band_count)
{
    BandLayoutMap map;
    if (name == fourStemMap)
    {
        // The order here must match fourStemNames, since the two are paired by index: kick gets
        // the first recipe, snare the second, toms the third and cymbals the fourth. This branch
        // does not use band_count and leaves the weights absent and the overlap flag false.
        const BandSpecList layouts[] = {
            VersionedBandSpecification(fft_size, sample_rate).get_band_specs(),
            FixedVersionBandSpecification(fft_size, sample_rate).get_band_specs(),
            FirstSplitBandSpecification(fft_size, sample_rate).get_band_specs(),
            SecondSplitBandSpecification(fft_size, sample_rate).get_band_specs(),
        };
        for (size_t i = 0; i < std::size(layouts); ++i)
            map.band_specs_map.emplace_back(
                fourStemNames[i], fittingTheSpectrum(layouts[i], "map '" + name + "' (stem '" + fourStemNames[i] + "')",
                                                     fft_size, sample_rate));
        return map;
    }
    if (name == threeStemMap)
    {
        // Resolved once, then the same band list is stored under each of the three stem names. The
        // map layout is one of the fixed names, so band_count has no effect and the weights stay
        // absent.
        auto layout = get_band_specs(mapLayout, fft_size, sample_rate, band_count);
        for (const char* stem : threeStemNames)
            map.band_specs_map.emplace_back(stem, layout.band_specs);
        map.freq_weights = layout.freq_weights;
        map.overlapping_bands = layout.overlapping_bands;
        return map;
    }
    if (contains(name, singleStemMarker))
    {
        // The stem is whatever follows the last separator: "single:kick" gives "kick", and
        // "single:a:b" gives "b". A name without a separator, or one ending in it, leaves the stem
        // empty and is refused.
        const auto separator = name.rfind(keySeparator);
        const auto stem = separator == std::string::npos ? std::string() : name.substr(separator + 1);
        if (stem.empty())
            throw std::invalid_argument("band layout map '" + name + "' names no stem after '" + keySeparator + "'");
        auto layout = get_band_specs(mapLayout, fft_size, sample_rate, band_count);
        map.band_specs_map.emplace_back(stem, layout.band_specs);
        map.freq_weights = layout.freq_weights;
        map.overlapping_bands = layout.overlapping_bands;
        return map;
    }
    throw std::invalid_argument("unknown band layout map '" + name
                                + "' (four_fixed, three_shared, or ...single:<stem>)");
}
}
