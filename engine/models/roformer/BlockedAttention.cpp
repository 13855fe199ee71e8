#include "models/roformer/BlockedAttention.h"

#include <ATen/Parallel.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pexora
{
namespace
{
// The two products of one head, written as loops the compiler vectorises for
// the CPU at hand (one clone per instruction set, picked at load time). The
// BLAS is not called here: these products are too small for its packing, and
// several threads calling it at once contend for its buffers.

// scores (n x m) = alpha q (n x d) k^T, with k given transposed (d x m).
__attribute__((target_clones("avx512f", "avx2", "default"))) void similarity(const float* __restrict q,
                                                                             const float* __restrict keysByFeature,
                                                                             float* __restrict scores, int64_t n,
                                                                             int64_t m, int64_t d, float alpha)
{
    for (int64_t i = 0; i < n; ++i)
    {
        float* __restrict row = scores + i * m;
        for (int64_t j = 0; j < m; ++j)
            row[j] = 0.0f;
        for (int64_t c = 0; c < d; ++c)
        {
            const float a = alpha * q[i * d + c];
            const float* __restrict keys = keysByFeature + c * m;
            for (int64_t j = 0; j < m; ++j)
                row[j] += a * keys[j];
        }
    }
}

// out rows (n x e, rows `stride` apart) = weights (n x m) v (m x e).
__attribute__((target_clones("avx512f", "avx2", "default"))) void weightedSum(const float* __restrict weights,
                                                                              const float* __restrict v,
                                                                              float* __restrict out, int64_t n,
                                                                              int64_t m, int64_t e, int64_t stride)
{
    for (int64_t i = 0; i < n; ++i)
    {
        float* __restrict row = out + i * stride;
        for (int64_t c = 0; c < e; ++c)
            row[c] = 0.0f;
        for (int64_t j = 0; j < m; ++j)
        {
            const float w = weights[i * m + j];
            const float* __restrict values = v + j * e;
            for (int64_t c = 0; c < e; ++c)
                row[c] += w * values[c];
        }
    }
}

// Similarity entries per task: small enough for a core's second-level cache.
constexpr int64_t blockEntries = 1 << 16;

// The fused form for CPUs with 512-bit vectors and value widths of whole
// vectors: per block of query rows the scores, their softmax and the weighted
// sum run in registers and a few cache lines, the scores in base 2 (the
// scale carries log2 e).
constexpr int64_t lanes = 16;

// 2^x for x <= 0: x = k + f with |f| <= 1/2, 2^f by its series to the 7th
// power (error below 1e-8 relative), 2^k by the exponent. Arguments below
// -126 give 2^-126, which no softmax sum notices.
__attribute__((target("avx512f"))) inline __m512 exp2Vector(__m512 x)
{
    x = _mm512_max_ps(x, _mm512_set1_ps(-126.0f));
    const __m512 k = _mm512_roundscale_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 f = _mm512_sub_ps(x, k);
    __m512 p = _mm512_set1_ps(1.525273380405984e-05f);
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.5403530393381608e-04f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.3333558146428443e-03f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(9.618129107628477e-03f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(5.550410866482158e-02f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(2.402265069591007e-01f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(6.931471805599453e-01f));
    p = _mm512_fmadd_ps(p, f, _mm512_set1_ps(1.0f));
    return _mm512_scalef_ps(p, k);
}

// One head: q (n x d), keys transposed and padded to whole vectors
// (d x paddedKeys), v (m x e with e = Vectors * 16); output rows `stride`
// apart. `scores` holds Rows x paddedKeys floats.
template <int Rows, int Vectors>
__attribute__((target("avx512f"))) void fusedHead(const float* q, const float* keysByFeature, const float* v,
                                                  float* out, int64_t n, int64_t m, int64_t d, int64_t stride,
                                                  float scale2, float* scores)
{
    const int64_t paddedKeys = (m + lanes - 1) / lanes * lanes;
    const int64_t keyVectors = paddedKeys / lanes;
    const __mmask16 lastValid = static_cast<__mmask16>((1u << (m - (keyVectors - 1) * lanes)) - 1u);
    const __m512 scale = _mm512_set1_ps(scale2);
    const __m512 absent = _mm512_set1_ps(-1e30f);
    for (int64_t i0 = 0; i0 < n; i0 += Rows)
    {
        // A partial last block repeats the last row and stores only its own.
        const float* rows[Rows];
        for (int r = 0; r < Rows; ++r)
            rows[r] = q + std::min(i0 + r, n - 1) * d;

        __m512 highest[Rows];
        for (int r = 0; r < Rows; ++r)
            highest[r] = absent;
        for (int64_t jv = 0; jv < keyVectors; ++jv)
        {
            __m512 acc[Rows];
            for (int r = 0; r < Rows; ++r)
                acc[r] = _mm512_setzero_ps();
            const float* keys = keysByFeature + jv * lanes;
            for (int64_t c = 0; c < d; ++c)
            {
                const __m512 kc = _mm512_loadu_ps(keys + c * paddedKeys);
                for (int r = 0; r < Rows; ++r)
                    acc[r] = _mm512_fmadd_ps(_mm512_set1_ps(rows[r][c]), kc, acc[r]);
            }
            const __mmask16 valid = jv == keyVectors - 1 ? lastValid : static_cast<__mmask16>(0xffff);
            for (int r = 0; r < Rows; ++r)
            {
                const __m512 s = _mm512_mask_blend_ps(valid, absent, _mm512_mul_ps(acc[r], scale));
                _mm512_storeu_ps(scores + r * paddedKeys + jv * lanes, s);
                highest[r] = _mm512_max_ps(highest[r], s);
            }
        }

        float inverseSum[Rows];
        for (int r = 0; r < Rows; ++r)
        {
            const __m512 top = _mm512_set1_ps(_mm512_reduce_max_ps(highest[r]));
            __m512 sum = _mm512_setzero_ps();
            float* row = scores + r * paddedKeys;
            for (int64_t jv = 0; jv < keyVectors; ++jv)
            {
                const __m512 w = exp2Vector(_mm512_sub_ps(_mm512_loadu_ps(row + jv * lanes), top));
                _mm512_storeu_ps(row + jv * lanes, w);
                sum = _mm512_add_ps(sum, w);
            }
            inverseSum[r] = 1.0f / _mm512_reduce_add_ps(sum);
        }

        __m512 acc[Rows][Vectors];
        for (int r = 0; r < Rows; ++r)
            for (int x = 0; x < Vectors; ++x)
                acc[r][x] = _mm512_setzero_ps();
        for (int64_t j = 0; j < m; ++j)
        {
            __m512 values[Vectors];
            for (int x = 0; x < Vectors; ++x)
                values[x] = _mm512_loadu_ps(v + j * Vectors * lanes + x * lanes);
            for (int r = 0; r < Rows; ++r)
            {
                const __m512 w = _mm512_set1_ps(scores[r * paddedKeys + j]);
                for (int x = 0; x < Vectors; ++x)
                    acc[r][x] = _mm512_fmadd_ps(w, values[x], acc[r][x]);
            }
        }
        for (int r = 0; r < Rows && i0 + r < n; ++r)
        {
            const __m512 inverse = _mm512_set1_ps(inverseSum[r]);
            for (int x = 0; x < Vectors; ++x)
                _mm512_storeu_ps(out + (i0 + r) * stride + x * lanes, _mm512_mul_ps(acc[r][x], inverse));
        }
    }
}

using FusedHead = void (*)(const float*, const float*, const float*, float*, int64_t, int64_t, int64_t, int64_t, float,
                           float*);

// The fused kernel for value width e on this CPU, or none.
FusedHead fusedHeadFor(int64_t e)
{
    static const bool wide = __builtin_cpu_supports("avx512f");
    if (!wide || e % lanes != 0)
        return nullptr;
    switch (e / lanes)
    {
        case 1: return fusedHead<8, 1>;
        case 2: return fusedHead<6, 2>;
        case 4: return fusedHead<3, 4>;
        default: return nullptr;
    }
}
}

bool blockedAttentionApplies(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v)
{
    if (at::GradMode::is_enabled() && (q.requires_grad() || k.requires_grad() || v.requires_grad()))
        return false;
    for (const auto* t : { &q, &k, &v })
        if (!t->device().is_cpu() || t->scalar_type() != torch::kFloat32 || t->dim() < 2)
            return false;
    return q.dim() == k.dim() && k.dim() == v.dim();
}

torch::Tensor blockedAttention(const torch::Tensor& query, const torch::Tensor& key, const torch::Tensor& value,
                               double scale, bool tokensBeforeHeads)
{
    const auto q = query.contiguous(), k = key.contiguous(), v = value.contiguous();
    const int64_t n = q.size(-2), d = q.size(-1), m = k.size(-2), e = v.size(-1);
    TORCH_CHECK(k.size(-1) == d && v.size(-2) == m, "attention: query, key and value do not fit");
    auto outSizes = q.sizes().vec();
    outSizes.back() = e;
    TORCH_CHECK(!tokensBeforeHeads || q.dim() == 4, "attention: merged heads need (batch, heads, tokens, d)");
    const int64_t headCount = tokensBeforeHeads ? q.size(1) : 1;
    if (tokensBeforeHeads)
        std::swap(outSizes[1], outSizes[2]);
    auto out = torch::empty(outSizes, q.options());
    const int64_t heads = n == 0 ? 0 : q.numel() / (n * d);
    TORCH_CHECK(k.numel() == heads * m * d && v.numel() == heads * m * e, "attention: head counts differ");
    if (heads == 0 || m == 0 || e == 0)
        return out.zero_();

    const int64_t rowStride = headCount * e;
    if (const auto fused = fusedHeadFor(e))
    {
        const int64_t paddedKeys = (m + lanes - 1) / lanes * lanes;
        const auto scale2 = static_cast<float>(scale / std::log(2.0));
        const float* qp = q.data_ptr<float>();
        const float* kp = k.data_ptr<float>();
        const float* vp = v.data_ptr<float>();
        float* op = out.data_ptr<float>();
        const int64_t grain = std::max<int64_t>(1, blockEntries / (n * m));
        at::parallel_for(0, heads, grain, [&](int64_t first, int64_t last) {
            std::vector<float> keysByFeature(static_cast<size_t>(d * paddedKeys), 0.0f);
            std::vector<float> scores(static_cast<size_t>(8 * paddedKeys));
            for (int64_t h = first; h < last; ++h)
            {
                const float* keys = kp + h * m * d;
                for (int64_t r = 0; r < m; ++r)
                    for (int64_t c = 0; c < d; ++c)
                        keysByFeature[static_cast<size_t>(c * paddedKeys + r)] = keys[r * d + c];
                const int64_t start = (h / headCount) * n * rowStride + (h % headCount) * e;
                fused(qp + h * n * d, keysByFeature.data(), vp + h * m * e, op + start, n, m, d, rowStride, scale2,
                      scores.data());
            }
        });
        return out;
    }

    const int64_t perBlock = std::max<int64_t>(1, blockEntries / (n * m));
    const int64_t blocks = (heads + perBlock - 1) / perBlock;
    const float* qp = q.data_ptr<float>();
    const float* kp = k.data_ptr<float>();
    const float* vp = v.data_ptr<float>();
    float* op = out.data_ptr<float>();
    const auto alpha = static_cast<float>(scale);
    at::parallel_for(0, blocks, 1, [&](int64_t first, int64_t last) {
        auto scores = torch::empty({ perBlock, n, m }, q.options());
        auto weights = torch::empty_like(scores);
        std::vector<float> keysByFeature(static_cast<size_t>(d * m));
        float* sp = scores.data_ptr<float>();
        const float* wp = weights.data_ptr<float>();
        for (int64_t block = first; block < last; ++block)
        {
            const int64_t h0 = block * perBlock;
            const int64_t count = std::min(perBlock, heads - h0);
            for (int64_t j = 0; j < count; ++j)
            {
                const float* keys = kp + (h0 + j) * m * d;
                for (int64_t r = 0; r < m; ++r)
                    for (int64_t c = 0; c < d; ++c)
                        keysByFeature[static_cast<size_t>(c * m + r)] = keys[r * d + c];
                similarity(qp + (h0 + j) * n * d, keysByFeature.data(), sp + j * n * m, n, m, d, alpha);
            }
            auto w = weights.narrow(0, 0, count);
            at::_softmax_out(w, scores.narrow(0, 0, count), -1, false);
            // Merged heads: head h's rows lie headCount x e apart.
            for (int64_t j = 0; j < count; ++j)
            {
                const int64_t h = h0 + j;
                const int64_t start = (h / headCount) * n * headCount * e + (h % headCount) * e;
                weightedSum(wp + j * n * m, vp + h * m * e, op + start, n, m, e, headCount * e);
            }
        }
    });
    return out;
}
}
