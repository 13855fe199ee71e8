#pragma once

#include <cstdint>

namespace pexora
{
// Whether this CPU runs geluInPlace on vectors (AVX2 and FMA); where not,
// the caller takes the library's unit.
bool geluInPlaceRuns();

// x = x / 2 (1 + erf(x / sqrt 2)) over `count` floats, in one pass on the
// calling thread. erf as the library's vectorised unit writes it (the same
// series in 1 / (1 + p |x|)) with an exponential of our own: the library's
// values to a unit or so in the last place.
void geluInPlace(float* x, int64_t count);
}
