#pragma once

#include <vector>

#include "models/bandsplit/BandSpecList.h"

namespace pexora
{
// End minus start of every band, in band order; no checks.
std::vector<int64_t> band_widths_from_specs(const BandSpecList& band_specs);

// Fails (std::invalid_argument) at the first band whose width is not positive.
void check_nonzero_bandwidth(const BandSpecList& band_specs);

// Fails at the first band that starts below bin 0. Bands overlapping each other
// pass: only a negative start is refused.
void check_no_overlap(const BandSpecList& band_specs);

// Fails unless the first band starts at bin 0 (std::out_of_range for an empty
// layout), and at the first band that starts more than one bin after the end
// of the band before it. Overlapping bands pass.
void check_no_gap(const BandSpecList& band_specs);

// The band-split layers' checks: positive widths always; then, on request,
// no gaps (checked first) and no band starting below bin 0. Returns the layout.
const BandSpecList& checked_band_split_layout(const BandSpecList& band_specs, bool reject_overlap, bool reject_gaps);

// For layouts whose band masks are joined side by side: the bands must tile
// bins 0 to `binCount` in order, each starting where the one before ends.
void check_side_by_side(const BandSpecList& band_specs, int64_t binCount);
}
