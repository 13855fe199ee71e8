/*
 * Applies the error-function form of GELU to a float array in place, eight values at a time where
 * the processor allows and one by one with the standard erf elsewhere. The vector path
 * approximates erf by a polynomial times an exponential.
 */
#include "models/common/GeluInPlace.h"

#include "models/common/VectorExponential.h"

#include <immintrin.h>

#include <cmath>

namespace pexora
{
namespace
{
#pragma GCC push_options
#pragma GCC target("avx2,fma")
// erf(x) = sign(x) (1 - t (p1 + t (p2 + t (p3 + t (p4 + t p5)))) e^(-x^2)),
// t = 1 / (1 + p |x|).
inline __m256 erf(__m256 x)
{
    const __m256 negativeZero = _mm256_set1_ps(-0.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    // The series holds for x >= 0, so the sign bit is taken off here and put back at the end, as
    // erf is odd.
    const __m256 sign = _mm256_and_ps(negativeZero, x);
    const __m256 magnitude = _mm256_xor_ps(sign, x);
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), magnitude, one));
    __m256 r = _mm256_fmadd_ps(_mm256_set1_ps(1.061405429f), t, _mm256_set1_ps(-1.453152027f));
    r = _mm256_fmadd_ps(r, t, _mm256_set1_ps(1.421413741f));
    r = _mm256_fmadd_ps(r, t, _mm256_set1_ps(-0.284496736f));
    r = _mm256_fmadd_ps(r, t, _mm256_set1_ps(0.254829592f));
    const __m256 e = vectorExponential(_mm256_xor_ps(negativeZero, _mm256_mul_ps(x, x)));
    // Negated so that the last multiply-add gives 1 - t r e. At x = 0, t and e are 1 and the
    // coefficients sum to about 1, so the result is about 0.
    const __m256 tail = _mm256_mul_ps(_mm256_xor_ps(negativeZero, e), t);
    return _mm256_xor_ps(sign, _mm256_fmadd_ps(tail, r, one));
}

inline __m256 gelu(__m256 x)
{
    const __m256 half = _mm256_mul_ps(x, _mm256_set1_ps(0.5f));
    return _mm256_mul_ps(
        half, _mm256_add_ps(_mm256_set1_ps(1.0f), erf(_mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f)))));
}

// Call only where geluInPlaceRuns() is true, as other processors lack these instructions.
void geluOnVectors(float* x, int64_t count)
{
    int64_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(x + i, gelu(_mm256_loadu_ps(x + i)));
    if (i < count)
    {
        // The last few through one vector, the lanes past the end left alone.
        const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        // With 3 values left, lanes 0 to 2 are kept; the masked load and store do not touch memory
        // past the end.
        const __m256i kept = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count - i)), index);
        _mm256_maskstore_ps(x + i, kept, gelu(_mm256_maskload_ps(x + i, kept)));
    }
}
#pragma GCC pop_options
}

bool geluInPlaceRuns()
{
    static const bool vectors = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return vectors;
}

void geluInPlace(float* x, int64_t count)
{
    if (geluInPlaceRuns())
    {
        geluOnVectors(x, count);
        return;
    }
    for (int64_t i = 0; i < count; ++i)
        x[i] = x[i] * 0.5f * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}
}
