#include "models/roformer/GatedMaskProduct.h"

#include "models/common/VectorExponential.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pexora
{
namespace
{
// Complex products as the library writes them, each product rounded before
// the sum (this file is built without contracting them into fused
// multiply-adds): the same bits as its masking.
inline void complexProduct(const float* x, float mr, float mi, float* o)
{
    const float xr = x[0], xi = x[1];
    o[0] = xr * mr - xi * mi;
    o[1] = xr * mi + xi * mr;
}

#pragma GCC push_options
#pragma GCC target("avx2,fma")
// Eight pair values as floats (bfloat16 widened exactly).
inline __m256 eight(const float* p)
{
    return _mm256_loadu_ps(p);
}

inline __m256 eight(const std::uint16_t* p)
{
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
}

inline float one(const float* p)
{
    return *p;
}

inline float one(const std::uint16_t* p)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(*p) << 16;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// g = a / (1 + e^-b), as the library's unit computes it; a and b with their
// bias added first where the product left it out (the sum rounds as the
// product's own addition of it does).
template <bool biased, typename Pair>
inline void gates(const Pair* a, const Pair* b, const float* biasA, const float* biasB, float* g, int64_t size)
{
    const __m256 one1 = _mm256_set1_ps(1.0f);
    int64_t j = 0;
    for (; j + 8 <= size; j += 8)
    {
        __m256 va = eight(a + j), vb = eight(b + j);
        if constexpr (biased)
        {
            va = _mm256_add_ps(va, _mm256_loadu_ps(biasA + j));
            vb = _mm256_add_ps(vb, _mm256_loadu_ps(biasB + j));
        }
        const __m256 e = vectorExponential(_mm256_sub_ps(_mm256_setzero_ps(), vb));
        _mm256_storeu_ps(g + j, _mm256_mul_ps(va, _mm256_div_ps(one1, _mm256_add_ps(one1, e))));
    }
    for (; j < size; ++j)
    {
        float va = one(a + j), vb = one(b + j);
        if constexpr (biased)
        {
            va += biasA[j];
            vb += biasB[j];
        }
        g[j] = va * (1.0f / (1.0f + std::exp(-vb)));
    }
}

// Four complex products x m (x, m: four (real, imaginary) pairs each).
inline __m256 fourProducts(__m256 x, __m256 m)
{
    const __m256 real = _mm256_mul_ps(x, _mm256_moveldup_ps(m));
    const __m256 swapped = _mm256_mul_ps(_mm256_permute_ps(x, 0xB1), _mm256_movehdup_ps(m));
    return _mm256_addsub_ps(real, swapped);
}

template <bool biased, typename Pair>
void runOnVectors(const GatedMaskRun& run, const Pair* pairs)
{
    const int64_t channels = run.channels, bandBins = run.bandBins;
    const int64_t size = 2 * bandBins * channels;
    std::vector<float> g(static_cast<size_t>(size));
    // Frame and stem outermost: each output row is written bin after bin.
    for (int64_t t = 0; t < run.frames; ++t)
        for (int64_t n = 0; n < run.stems; ++n)
            for (int64_t k = 0; k < run.bands; ++k)
            {
                const int64_t bin = run.firstBin + k * bandBins;
                const Pair* unit = pairs + ((k * run.frames + t) * run.stems + n) * 2 * size;
                const float* bias = biased ? run.bias + (k * run.stems + n) * 2 * size : nullptr;
                gates<biased>(unit, unit + size, bias, biased ? bias + size : nullptr, g.data(), size);
                for (int64_t c = 0; c < channels; ++c)
                {
                    const float* x =
                        run.mixture + 2 * (c * run.mixtureChannelStride + t * run.mixtureFrameStride + bin);
                    float* o =
                        run.out + 2 * (n * run.outStemStride + c * run.outChannelStride + t * run.outFrameStride + bin);
                    int64_t f = 0;
                    if (channels == 2)
                        for (; f + 4 <= bandBins; f += 4)
                        {
                            // Bins f..f+3 of both channels, (real, imaginary) pairs as 64-bit lanes.
                            const __m256d both0 = _mm256_castps_pd(_mm256_loadu_ps(g.data() + 4 * f));
                            const __m256d both1 = _mm256_castps_pd(_mm256_loadu_ps(g.data() + 4 * f + 8));
                            const __m256d mine =
                                c == 0 ? _mm256_unpacklo_pd(both0, both1) : _mm256_unpackhi_pd(both0, both1);
                            const __m256 m = _mm256_castpd_ps(_mm256_permute4x64_pd(mine, 0xD8));
                            _mm256_storeu_ps(o + 2 * f, fourProducts(_mm256_loadu_ps(x + 2 * f), m));
                        }
                    else
                        for (; f + 4 <= bandBins; f += 4)
                            _mm256_storeu_ps(
                                o + 2 * f, fourProducts(_mm256_loadu_ps(x + 2 * f), _mm256_loadu_ps(g.data() + 2 * f)));
                    for (; f < bandBins; ++f)
                    {
                        const float* m = g.data() + 2 * (f * channels + c);
                        complexProduct(x + 2 * f, m[0], m[1], o + 2 * f);
                    }
                }
            }
}
#pragma GCC pop_options
}

bool gatedMaskProductRuns(int64_t channels)
{
    static const bool vectors = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return vectors && (channels == 1 || channels == 2);
}

void gatedMaskProduct(const GatedMaskRun& run)
{
    if (run.bfloat16Pairs != nullptr)
        run.bias != nullptr ? runOnVectors<true>(run, run.bfloat16Pairs) : runOnVectors<false>(run, run.bfloat16Pairs);
    else
        run.bias != nullptr ? runOnVectors<true>(run, run.pairs) : runOnVectors<false>(run, run.pairs);
}
}
