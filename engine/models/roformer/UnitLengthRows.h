#pragma once

#include <cstdint>

namespace pexora
{
// out = x / max(|x|, 1e-12) row by row (rows of `width` floats, `out` may be
// x), in one pass per row on the calling thread: vectorised where the CPU
// has AVX2 and FMA. Each row's length is summed in an order of our own: the
// library's values to a unit or so in the last place.
void unitLengthRows(const float* x, float* out, int64_t rows, int64_t width);
}
