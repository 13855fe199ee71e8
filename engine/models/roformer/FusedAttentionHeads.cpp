#include "models/roformer/FusedAttentionHeads.h"

#include <immintrin.h>

#include <algorithm>

namespace pexora
{
#pragma GCC push_options
#pragma GCC target("avx512f")
namespace wide
{
// The included kernel finds this type by its unqualified name, so an operation added or changed
// here needs its counterpart in `narrow`.
struct Simd
{
    using V = __m512;
    static constexpr int64_t lanes = 16;
    static V zero() { return _mm512_setzero_ps(); }
    static V set1(float x) { return _mm512_set1_ps(x); }
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, V x) { _mm512_storeu_ps(p, x); }
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static V max(V a, V b) { return _mm512_max_ps(a, b); }
    static float reduceMax(V x) { return _mm512_reduce_max_ps(x); }
    static float reduceAdd(V x) { return _mm512_reduce_add_ps(x); }
    // The first `count` lanes of x, `fill` in the others.
    static V keepFirst(V x, int count, V fill)
    {
        // A count of 5 gives the mask 0b11111, and 16 gives all sixteen bits; the shift is done in
        // 32 bits, so the full count does not overflow.
        return _mm512_mask_blend_ps(static_cast<__mmask16>((1u << count) - 1u), fill, x);
    }
    static V roundNearest(V x) { return _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // p 2^k for whole k.
    static V timesPowerOfTwo(V p, V k) { return _mm512_scalef_ps(p, k); }
};
#include "models/roformer/FusedAttentionHead.inc"
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace narrow
{
// Same names and meanings as the 512-bit type; lane selection and scaling by powers of two are
// built from compares and integer shifts, as AVX2 has no mask registers or scalef.
struct Simd
{
    using V = __m256;
    static constexpr int64_t lanes = 8;
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V x) { _mm256_storeu_ps(p, x); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }
    static float reduceMax(V x)
    {
        // Halves the vector at each step, 8 lanes to 4, to 2, to 1.
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
    }
    static float reduceAdd(V x)
    {
        // Adds in the same halving order, so the rounding can differ from a left-to-right sum.
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
    }
    static V keepFirst(V x, int count, V fill)
    {
        const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        // For count 3 the compare sets lanes 0 to 2, and the blend takes x where a lane's top bit
        // is set.
        const __m256 kept = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count), index));
        return _mm256_blendv_ps(fill, x, kept);
    }
    static V roundNearest(V x) { return _mm256_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // p 2^k for whole k in [-126, 0]: 2^k is the biased exponent k + 127 in place.
    static V timesPowerOfTwo(V p, V k)
    {
        // For k = -3 the field is 124, which shifted into place reads as 0.125. At k = -127 it
        // would be 0 and the result zero, hence the lower limit.
        const __m256i biased = _mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127));
        return _mm256_mul_ps(p, _mm256_castsi256_ps(_mm256_slli_epi32(biased, 23)));
    }
};
#include "models/roformer/FusedAttentionHead.inc"
}
#pragma GCC pop_options

// Row blocks sized so a block's accumulators and one row of values stay in
// the sixteen (512-bit: thirty-two) vector registers.
FusedHead fusedHeadFor(int64_t e, int maxVectorBits)
{
    // Static, so the CPU is queried on the first call only.
    static const bool has512 = __builtin_cpu_supports("avx512f");
    static const bool has256 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // A width of 32 is two vectors here; 48 is three, matches no case and falls through to the
    // 256-bit choice, where six matches none either.
    if (has512 && maxVectorBits >= 512 && e % wide::Simd::lanes == 0)
        switch (e / wide::Simd::lanes)
        {
            case 1: return { wide::fusedHead<8, 1>, wide::Simd::lanes };
            case 2: return { wide::fusedHead<6, 2>, wide::Simd::lanes };
            case 4: return { wide::fusedHead<3, 4>, wide::Simd::lanes };
            default: break;
        }
    // Also serves widths too small for the wide build: 8 is no multiple of 16 but is one vector
    // here.
    if (has256 && maxVectorBits >= 256 && e % narrow::Simd::lanes == 0)
        switch (e / narrow::Simd::lanes)
        {
            case 1: return { narrow::fusedHead<8, 1>, narrow::Simd::lanes };
            case 2: return { narrow::fusedHead<6, 2>, narrow::Simd::lanes };
            // Two rows of four accumulators plus four values take 12 registers; a third row would
            // occupy all sixteen.
            case 4: return { narrow::fusedHead<2, 4>, narrow::Simd::lanes };
            default: break;
        }
    // The empty result has a null function and tests false, so callers must check it before
    // running.
    return {};
}
}
