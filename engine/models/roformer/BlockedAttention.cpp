/*
 * Computes softmax attention on raw float buffers, with the heads divided into tasks of bounded
 * size. blockedAttentionApplies is the test to make first, since blockedAttention works on plain
 * float data and records no gradient. After the shape checks there are two paths: a fused vector
 * routine when fusedHeadFor offers one, else similarity, softmax and weightedSum in turn on a
 * block of heads. Both write each head straight to its own place in the output, so tasks need no
 * locking.
 */
#include "models/roformer/BlockedAttention.h"

#include "models/roformer/FusedAttentionHeads.h"

#include <ATen/Parallel.h>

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
    // With the keys stored by feature the innermost loop runs over adjacent floats: feature c of
    // query i adds its share to all m scores of the row. The row is cleared first because the
    // buffer arrives uninitialised.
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
    // Only e floats are written per row. With merged heads the gap up to the next stride holds the
    // other heads' columns and must stay untouched.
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
                               double scale, bool tokensBeforeHeads, int maxVectorBits)
{
    // The pointer arithmetic below needs dense row-major data; contiguous() copies only inputs
    // that are not laid out so already.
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
    // Nothing is broadcast: keys and values must bring as many heads in total as the query.
    TORCH_CHECK(k.numel() == heads * m * d && v.numel() == heads * m * e, "attention: head counts differ");
    // Without keys the weighted sum is empty, so the output is zeros. Returning here also keeps n
    // * m nonzero for the divisions below.
    if (heads == 0 || m == 0 || e == 0)
        return out.zero_();

    const int64_t rowStride = headCount * e;
    if (const auto fused = fusedHeadFor(e, maxVectorBits))
    {
        // Rounds the key count up to whole vectors: 10 keys with 8 lanes give 16. The copy loop
        // fills only the first m columns, and the padding starts as zeros.
        const int64_t paddedKeys = (m + fused.lanes - 1) / fused.lanes * fused.lanes;
        // e^s equals 2^(s / ln 2), so the division restates the scale for powers of two.
        const auto scale2 = static_cast<float>(scale / std::log(2.0));
        const float* qp = q.data_ptr<float>();
        const float* kp = k.data_ptr<float>();
        const float* vp = v.data_ptr<float>();
        float* op = out.data_ptr<float>();
        // Heads per task: 100 queries and 100 keys give 65536 / 10000 = 6; 512 of each give 0,
        // raised to 1.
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
                // With 4 merged heads, 10 queries and e = 8, head 5 is head 1 of batch entry 1 and
                // starts at 1 * 10 * 32 + 1 * 8 = 328. Without merging this is h * n * e.
                const int64_t start = (h / headCount) * n * rowStride + (h % headCount) * e;
                fused.run(qp + h * n * d, keysByFeature.data(), vp + h * m * e, e, op + start, n, m, d, rowStride,
                          scale2, scores.data(), nullptr);
            }
        });
        return out;
    }

    const int64_t perBlock = std::max<int64_t>(1, blockEntries / (n * m));
    // Rounded up to keep a short last block: 8 heads at 6 per block make 2 blocks, the second with
    // 2 heads.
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
            // A short last block uses only the first count matrices. w is a view, so the softmax
            // lands in the memory that wp points to.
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
