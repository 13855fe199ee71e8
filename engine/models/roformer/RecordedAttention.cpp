/*
 * Implements scaled dot-product attention as an autograd function with a hand-written backward
 * pass, for float32 tensors on the CPU. forward computes scores, softmax weights and outputs, and
 * saves the inputs and weights; backward walks the same steps in reverse to get the gradients of
 * query, key and value. Both split the heads into cache-sized blocks that run in parallel, and
 * each block writes its own heads' regions, so no locking is needed. The small matrix products go
 * through product, and Shape holds the sizes and offsets both passes must agree on.
 */
#include "models/roformer/RecordedAttention.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <vector>

namespace pexora
{
namespace
{
// Eight floats, loaded and stored at any float's alignment.
typedef float Lanes __attribute__((vector_size(32), aligned(4)));

// `Rows` rows of c, eight columns from `j`, summed over the inner axis in registers.
template <int Rows>
__attribute__((always_inline)) inline void rowBlock(const float* __restrict a, int64_t lda, const float* __restrict b,
                                                    int64_t ldb, float* __restrict c, int64_t ldc, int64_t inner,
                                                    int64_t j, float alpha)
{
    Lanes sums[Rows] = {};
    for (int64_t t = 0; t < inner; ++t)
    {
        const Lanes column = *reinterpret_cast<const Lanes*>(b + t * ldb + j);
        for (int r = 0; r < Rows; ++r)
            sums[r] += a[r * lda + t] * column;
    }
    // Stores instead of accumulating, so c may come in uninitialised, as torch::empty leaves it.
    for (int r = 0; r < Rows; ++r)
        *reinterpret_cast<Lanes*>(c + r * ldc + j) = alpha * sums[r];
}

// c (rows x cols, rows ldc apart) = alpha a (rows x inner, rows lda apart) b
// (inner x cols, rows ldb apart): blocks of four rows by eight columns summed
// in vector registers, built for the CPU at hand. A head's matrices are too
// small for the BLAS's packing.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
product(const float* __restrict a, int64_t lda, const float* __restrict b, int64_t ldb, float* __restrict c,
        int64_t ldc, int64_t rows, int64_t inner, int64_t cols, float alpha)
{
    // For 10 rows by 30 columns, wide is 24: two blocks of four rows and two single rows cover
    // columns 0 to 23, and the scalar loop below fills 24 to 29 for all rows.
    const int64_t wide = cols / 8 * 8;
    int64_t i = 0;
    for (; i + 4 <= rows; i += 4)
        for (int64_t j = 0; j < wide; j += 8)
            rowBlock<4>(a + i * lda, lda, b, ldb, c + i * ldc, ldc, inner, j, alpha);
    for (; i < rows; ++i)
        for (int64_t j = 0; j < wide; j += 8)
            rowBlock<1>(a + i * lda, lda, b, ldb, c + i * ldc, ldc, inner, j, alpha);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t j = wide; j < cols; ++j)
        {
            float sum = 0.0f;
            for (int64_t t = 0; t < inner; ++t)
                sum += a[r * lda + t] * b[t * ldb + j];
            c[r * ldc + j] = alpha * sum;
        }
}

// to (cols x rows) = from (rows x cols, rows ld apart) transposed.
void transpose(const float* from, int64_t ld, int64_t rows, int64_t cols, float* to)
{
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
            to[j * rows + i] = from[i * ld + j];
}

// Similarity entries per task: small enough for a core's second-level cache.
constexpr int64_t blockEntries = 1 << 16;

struct Shape
{
    // heads counts heads over the whole batch, headCount those of one batch entry; n and m are the
    // query and key counts, d the query and key width, e the value width.
    int64_t heads, headCount, n, m, d, e;

    explicit Shape(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v)
        : heads(q.size(0) * q.size(1)), headCount(q.size(1)), n(q.size(2)), m(k.size(2)), d(q.size(3)), e(v.size(3))
    {
    }
    // 100 queries by 100 keys give 65536 / 10000 = 6 heads a block, and long sequences fall to
    // one. The inner max avoids a division by zero when there are no entries.
    int64_t perBlock() const { return std::max<int64_t>(1, blockEntries / std::max<int64_t>(1, n * m)); }
    // Where head h's rows start in the merged (batch, queries, heads, e) layout.
    int64_t mergedStart(int64_t h) const { return (h / headCount) * n * headCount * e + (h % headCount) * e; }
};

// Runs body(first head, head count) over blocks of heads, on the intra-op threads.
template <class Body>
void overHeadBlocks(const Shape& shape, const Body& body)
{
    const int64_t perBlock = shape.perBlock();
    // Rounds up so that a shorter last block takes the rest: 16 heads at 6 a block make blocks of
    // 6, 6 and 4.
    const int64_t blocks = (shape.heads + perBlock - 1) / perBlock;
    at::parallel_for(0, blocks, 1, [&](int64_t first, int64_t last) {
        for (int64_t block = first; block < last; ++block)
        {
            const int64_t h0 = block * perBlock;
            body(h0, std::min(perBlock, shape.heads - h0));
        }
    });
}

class RecordedAttentionFunction : public torch::autograd::Function<RecordedAttentionFunction>
{
public:
    static torch::Tensor forward(torch::autograd::AutogradContext* context, const torch::Tensor& query,
                                 const torch::Tensor& key, const torch::Tensor& value, double scale)
    {
        // The pointer arithmetic below assumes packed rows, so strided inputs are copied first;
        // backward relies on these packed tensors being the saved ones.
        const auto q = query.contiguous(), k = key.contiguous(), v = value.contiguous();
        const Shape s(q, k, v);
        auto out = torch::empty({ q.size(0), s.n, s.headCount, s.e }, q.options());
        // Kept for the whole batch since backward needs them, whereas the raw scores live for one
        // block.
        auto weights = torch::empty({ s.heads, s.n, s.m }, q.options());
        const float* qp = q.data_ptr<float>();
        const float* kp = k.data_ptr<float>();
        const float* vp = v.data_ptr<float>();
        float* op = out.data_ptr<float>();
        float* wp = weights.data_ptr<float>();
        const auto alpha = static_cast<float>(scale);
        overHeadBlocks(s, [&](int64_t h0, int64_t count) {
            auto scores = torch::empty({ count, s.n, s.m }, q.options());
            float* sp = scores.data_ptr<float>();
            std::vector<float> keysByFeature(static_cast<std::size_t>(s.d * s.m));
            for (int64_t j = 0; j < count; ++j)
            {
                const int64_t h = h0 + j;
                // With the keys stored feature by feature, q k^T becomes a plain product that can
                // be vectorised over eight keys at a time.
                transpose(kp + h * s.m * s.d, s.d, s.m, s.d, keysByFeature.data());
                product(qp + h * s.n * s.d, s.d, keysByFeature.data(), s.m, sp + j * s.n * s.m, s.m, s.n, s.d, s.m,
                        alpha);
            }
            // narrow gives a view, so the softmax writes straight into weights, where wp reads it
            // below.
            auto w = weights.narrow(0, h0, count);
            at::_softmax_out(w, scores, -1, false);
            for (int64_t j = 0; j < count; ++j)
            {
                const int64_t h = h0 + j;
                // A head's rows are headCount * e apart in the merged layout. With 8 heads, n = 10
                // and e = 64, head 11 is head 3 of batch entry 1 and starts at 5120 + 192 = 5312.
                product(wp + h * s.n * s.m, s.m, vp + h * s.m * s.e, s.e, op + s.mergedStart(h), s.headCount * s.e, s.n,
                        s.m, s.e, 1.0f);
            }
        });
        context->save_for_backward({ q, k, v, weights });
        context->saved_data["scale"] = scale;
        return out;
    }

    static torch::autograd::variable_list backward(torch::autograd::AutogradContext* context,
                                                   torch::autograd::variable_list gradients)
    {
        const auto saved = context->get_saved_variables();
        const auto &q = saved[0], &k = saved[1], &v = saved[2], &weights = saved[3];
        const auto alpha = static_cast<float>(context->saved_data["scale"].toDouble());
        const auto gradOut = gradients[0].contiguous();
        const Shape s(q, k, v);
        auto gq = torch::empty_like(q), gk = torch::empty_like(k), gv = torch::empty_like(v);
        const float* qp = q.data_ptr<float>();
        const float* kp = k.data_ptr<float>();
        const float* vp = v.data_ptr<float>();
        const float* wp = weights.data_ptr<float>();
        const float* gop = gradOut.data_ptr<float>();
        float* gqp = gq.data_ptr<float>();
        float* gkp = gk.data_ptr<float>();
        float* gvp = gv.data_ptr<float>();
        const int64_t rowStride = s.headCount * s.e;
        overHeadBlocks(s, [&](int64_t h0, int64_t count) {
            auto gradWeights = torch::empty({ count, s.n, s.m }, q.options());
            auto gradScores = torch::empty_like(gradWeights);
            float* gwp = gradWeights.data_ptr<float>();
            // Taken before the values exist; it stays valid because the softmax gradient is
            // written into this tensor, whose shape already fits.
            const float* gsp = gradScores.data_ptr<float>();
            std::vector<float> scratch(static_cast<std::size_t>(s.m * std::max({ s.n, s.e, s.d })));
            for (int64_t j = 0; j < count; ++j)
            {
                const int64_t h = h0 + j;
                const float* gradRows = gop + s.mergedStart(h);
                // d weights = d out v^T
                transpose(vp + h * s.m * s.e, s.e, s.m, s.e, scratch.data());
                product(gradRows, rowStride, scratch.data(), s.m, gwp + j * s.n * s.m, s.m, s.n, s.e, s.m, 1.0f);
                // d v = weights^T d out
                transpose(wp + h * s.n * s.m, s.m, s.n, s.m, scratch.data());
                product(scratch.data(), s.n, gradRows, rowStride, gvp + h * s.m * s.e, s.e, s.m, s.n, s.e, 1.0f);
            }
            // Per row, the gradient is w * (g - sum(w * g)): weights (0.5, 0.5) with g = (1, 0)
            // give (0.25, -0.25). The scores themselves are not needed, so forward does not save
            // them.
            at::_softmax_backward_data_out(gradScores, gradWeights, weights.narrow(0, h0, count), -1, torch::kFloat32);
            for (int64_t j = 0; j < count; ++j)
            {
                const int64_t h = h0 + j;
                // The scale enters again below as alpha because forward applied it inside the
                // score product.
                const float* gs = gsp + j * s.n * s.m;
                // d q = scale d scores k, d k = scale d scores^T q
                product(gs, s.m, kp + h * s.m * s.d, s.d, gqp + h * s.n * s.d, s.d, s.n, s.m, s.d, alpha);
                transpose(gs, s.m, s.n, s.m, scratch.data());
                product(scratch.data(), s.n, qp + h * s.n * s.d, s.d, gkp + h * s.m * s.d, s.d, s.m, s.n, s.d, alpha);
            }
        });
        // One entry per forward argument after the context; scale is a plain number, so its slot
        // stays undefined.
        return { gq, gk, gv, torch::Tensor() };
    }
};
}

bool recordedAttentionApplies(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v)
{
    for (const auto* t : { &q, &k, &v })
        if (!t->device().is_cpu() || t->scalar_type() != torch::kFloat32 || t->dim() != 4)
            return false;
    // Key width must match query width, while the value width is free. Empty query or key axes are
    // turned away. Contiguity is not asked for, since forward packs its inputs.
    return q.size(0) == k.size(0) && k.size(0) == v.size(0) && q.size(1) == k.size(1) && k.size(1) == v.size(1)
           && q.size(3) == k.size(3) && k.size(2) == v.size(2) && q.size(2) > 0 && k.size(2) > 0;
}

torch::Tensor recordedAttention(const torch::Tensor& q, const torch::Tensor& k, const torch::Tensor& v, double scale)
{
    TORCH_CHECK(recordedAttentionApplies(q, k, v), "attention: query, key and value do not fit");
    return RecordedAttentionFunction::apply(q, k, v, scale);
}
}
