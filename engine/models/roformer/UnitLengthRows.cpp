/*
 * Scales each row of a float matrix to unit Euclidean length, with an AVX2 and FMA loop where the
 * CPU offers both and a scalar loop otherwise. The entry point at the end picks the loop. Both
 * loops measure a whole row before they write any of it, which is what lets out be the same buffer
 * as x.
 */
#include "models/roformer/UnitLengthRows.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace pexora
{
namespace
{
void plainRows(const float* x, float* out, int64_t rows, int64_t width)
{
    for (int64_t r = 0; r < rows; ++r)
    {
        const float* row = x + r * width;
        float sum = 0.0f;
        for (int64_t c = 0; c < width; ++c)
            sum += row[c] * row[c];
        // The floor keeps an all-zero row at zero instead of dividing by zero. A row (3, 4) has
        // sum 25 and inverse 0.2, giving (0.6, 0.8).
        const float inverse = 1.0f / std::max(std::sqrt(sum), 1e-12f);
        for (int64_t c = 0; c < width; ++c)
            out[r * width + c] = row[c] * inverse;
    }
}

#pragma GCC push_options
#pragma GCC target("avx2,fma")
void vectorRows(const float* x, float* out, int64_t rows, int64_t width)
{
    // Width 30 gives 24 here: one step of 16, one of 8, then six floats in the scalar tail.
    const int64_t whole = width / 8 * 8;
    for (int64_t r = 0; r < rows; ++r)
    {
        const float* row = x + r * width;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
        int64_t c = 0;
        for (; c + 16 <= whole; c += 16)
        {
            const __m256 v0 = _mm256_loadu_ps(row + c), v1 = _mm256_loadu_ps(row + c + 8);
            a0 = _mm256_fmadd_ps(v0, v0, a0);
            a1 = _mm256_fmadd_ps(v1, v1, a1);
        }
        for (; c < whole; c += 8)
        {
            const __m256 v = _mm256_loadu_ps(row + c);
            a0 = _mm256_fmadd_ps(v, v, a0);
        }
        // Folds eight partial sums to four, then two, then one.
        const __m256 a = _mm256_add_ps(a0, a1);
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        float sum = _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
        for (c = whole; c < width; ++c)
            sum += row[c] * row[c];
        const float inverse = 1.0f / std::max(std::sqrt(sum), 1e-12f);
        const __m256 scale = _mm256_set1_ps(inverse);
        float* o = out + r * width;
        for (c = 0; c < whole; c += 8)
            _mm256_storeu_ps(o + c, _mm256_mul_ps(_mm256_loadu_ps(row + c), scale));
        for (c = whole; c < width; ++c)
            o[c] = row[c] * inverse;
    }
}
#pragma GCC pop_options
}

void unitLengthRows(const float* x, float* out, int64_t rows, int64_t width)
{
    // The CPU is asked once. vectorRows must stay behind this test, since its instructions fault
    // on a CPU without them.
    static const bool vectors = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (vectors)
        vectorRows(x, out, rows, width);
    else
        plainRows(x, out, rows, width);
}
}
