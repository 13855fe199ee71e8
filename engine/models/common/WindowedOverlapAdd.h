#pragma once

#include <cstdint>

namespace pexora
{
// The overlap-add of `frames` inverse-transformed frames (each `size`
// samples, `hop` apart, size a whole number of hops) after the window:
// sums row g (hop samples) = the sum over slabs j = 0, 1, ... of frame
// g - j's slab j times the window's slab j, for the frames there are, added
// in that order from zero. The window's products and the sums round as the
// library's multiply and in-place adds of the same slabs do, in one pass
// instead of one per slab. `sums` holds frames + size / hop - 1 rows.
void windowedOverlapAdd(const float* frameSamples, const float* window, int64_t frames, int64_t size, int64_t hop,
                        float* sums);
}
