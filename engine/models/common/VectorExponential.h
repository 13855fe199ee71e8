#pragma once

#include <immintrin.h>

namespace pexora
{
#pragma GCC push_options
#pragma GCC target("avx2,fma")
// e^y for y in [-87, 87] (clamped): y = k ln 2 + r with |r| <= ln 2 / 2 (the
// constant in two parts), e^r by its series to the 7th power (relative error
// below 1e-8), 2^k by the exponent. Callers are built for AVX2 and FMA and
// choose this path at run time; internal linkage keeps each caller's own build.
static inline __m256 vectorExponential(__m256 y)
{
    y = _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(87.0f));
    const __m256 k = _mm256_round_ps(_mm256_mul_ps(y, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), y);
    r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f), r);
    static constexpr float series[] = { 1.0f / 5040, 1.0f / 720, 1.0f / 120, 1.0f / 24, 1.0f / 6, 0.5f, 1.0f, 1.0f };
    __m256 p = _mm256_set1_ps(series[0]);
    for (int i = 1; i < 8; ++i)
        p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(series[i]));
    const __m256i biased = _mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127));
    return _mm256_mul_ps(p, _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23)));
}
#pragma GCC pop_options
} // namespace pexora
