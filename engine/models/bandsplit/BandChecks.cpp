/*
 * Checks lists of (start, end) frequency bins, where end is exclusive, and throws at the first
 * band that breaks a rule, naming its index and bounds. One path runs the width check plus the
 * checks its caller switches on and hands the same list back; the other demands an exact tiling of
 * the spectrogram.
 */
#include "models/bandsplit/BandChecks.h"

#include <stdexcept>
#include <string>

namespace pexora
{
namespace
{
// The previous end both ordering checks start from, and the gap check's tolerance.
constexpr int64_t startingPreviousEnd = -1;
constexpr int64_t gapTolerance = binOffset;

std::string bandText(size_t index, const BandSpec& band)
{
    return "band " + std::to_string(index) + " (" + std::to_string(band.first) + ", " + std::to_string(band.second)
           + ")";
}
}

// Does no checking of its own: (4, 10) gives 6, and a reversed pair gives a negative width.
std::vector<int64_t> band_widths_from_specs(const BandSpecList& band_specs)
{
    std::vector<int64_t> widths;
    widths.reserve(band_specs.size());
    for (const auto& [start, end] : band_specs)
        widths.push_back(end - start);
    return widths;
}

void check_nonzero_bandwidth(const BandSpecList& band_specs)
{
    for (size_t i = 0; i < band_specs.size(); ++i)
        if (band_specs[i].second - band_specs[i].first <= 0)
            throw std::invalid_argument("band layout: " + bandText(i, band_specs[i]) + " has no positive width");
}

void check_no_overlap(const BandSpecList& band_specs)
{
    for (size_t i = 0; i < band_specs.size(); ++i)
        if (band_specs[i].first <= startingPreviousEnd)
            throw std::invalid_argument("band layout: " + bandText(i, band_specs[i]) + " starts below bin 0");
}

void check_no_gap(const BandSpecList& band_specs)
{
    // Must precede front(), which is undefined on an empty list. An empty layout also has its own
    // exception type, unlike the other failures.
    if (band_specs.empty())
        throw std::out_of_range("band layout: empty, so it cannot start at bin 0");
    if (band_specs.front().first != 0)
        throw std::invalid_argument("band layout: the first band must start at bin 0");
    int64_t previousEnd = startingPreviousEnd;
    for (size_t i = 0; i < band_specs.size(); ++i)
    {
        if (band_specs[i].first - previousEnd > gapTolerance)
            throw std::invalid_argument("band layout: gap before " + bandText(i, band_specs[i]));
        previousEnd = band_specs[i].second;
    }
}

// Returns the caller's own list rather than a copy, so a check can sit inside an expression; the
// reference lives only as long as that argument.
const BandSpecList& checked_band_split_layout(const BandSpecList& band_specs, bool reject_overlap, bool reject_gaps)
{
    check_nonzero_bandwidth(band_specs);
    if (reject_gaps)
        check_no_gap(band_specs);
    if (reject_overlap)
        check_no_overlap(band_specs);
    return band_specs;
}

// With 10 bins, (0, 4), (4, 10) passes, while (0, 4), (5, 10) fails at band 1, which should start
// at 4.
void check_side_by_side(const BandSpecList& band_specs, int64_t binCount)
{
    int64_t next = 0;
    for (size_t i = 0; i < band_specs.size(); ++i)
    {
        if (band_specs[i].first != next || band_specs[i].second <= band_specs[i].first)
            throw std::invalid_argument("band layout: side-by-side bands must follow each other from bin 0; "
                                        + bandText(i, band_specs[i]) + " should start at bin " + std::to_string(next));
        next = band_specs[i].second;
    }
    // Catches layouts that stop short of the last bin or run past it; an empty list passes only
    // when binCount is 0.
    if (next != binCount)
        throw std::invalid_argument("band layout: side-by-side bands end at bin " + std::to_string(next)
                                    + ", the spectrogram has " + std::to_string(binCount) + " bins");
}
}
