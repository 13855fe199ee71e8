/*
 * Computes gated attention directly on the rows of a joint projection, without splitting them into
 * separate tensors first. projectedAttentionApplies tells whether the rows qualify and must hold
 * for projectedAttention, which checks it again. Work is split into one task per batch entry and
 * head: each task fills buffers with its queries and keys, rotated if asked, computes its gates,
 * and hands them to the fused head picked for the width, together with that head's own columns of
 * the output.
 */
#include "models/roformer/ProjectedAttention.h"

#include "models/roformer/FusedAttentionHeads.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pexora
{
namespace
{
// Similarity entries per task: small enough for a core's second-level cache.
constexpr int64_t blockEntries = 1 << 16;

// Solves rowWidth = 3 * heads * d + heads for d, with 0 meaning that no whole d fits: 1544 with 8
// heads gives 1536 / 24 = 64.
int64_t headWidthOf(const torch::Tensor& projected, int64_t heads)
{
    const auto rowWidth = projected.size(-1);
    if (heads <= 0 || rowWidth <= heads || (rowWidth - heads) % (3 * heads) != 0)
        return 0;
    return (rowWidth - heads) / (3 * heads);
}
}

bool projectedAttentionApplies(const torch::Tensor& projected, int64_t heads)
{
    if (at::GradMode::is_enabled() && projected.requires_grad())
        return false;
    if (!projected.device().is_cpu() || projected.scalar_type() != torch::kFloat32 || projected.dim() != 3
        || !projected.is_contiguous())
        return false;
    // The width must be even because the rotation turns features in pairs.
    const auto d = headWidthOf(projected, heads);
    return d > 0 && d % 2 == 0 && static_cast<bool>(fusedHeadFor(d));
}

torch::Tensor projectedAttention(const torch::Tensor& projected, int64_t heads, const torch::Tensor& phasors,
                                 double scale)
{
    TORCH_CHECK(projectedAttentionApplies(projected, heads), "attention: these projected rows take the library's path");
    const int64_t batch = projected.size(0), n = projected.size(1), rowWidth = projected.size(2);
    const int64_t d = headWidthOf(projected, heads), inner = heads * d, pairs = d / 2;
    const auto fused = fusedHeadFor(d);
    auto out = torch::empty({ batch, n, inner }, projected.options());
    if (batch == 0 || n == 0)
        return out;
    // Declared outside the branch because rotation points into its storage until the loop ends.
    torch::Tensor angles;
    if (phasors.defined())
    {
        TORCH_CHECK(phasors.size(0) == n && phasors.size(1) == pairs, "attention: the rotation does not fit the heads");
        angles = torch::view_as_real(phasors).to(torch::kFloat32).contiguous(); // n x pairs x (cos, sin)
    }
    const float* rotation = angles.defined() ? angles.data_ptr<float>() : nullptr;
    const float* rows = projected.data_ptr<float>();
    float* op = out.data_ptr<float>();
    // Rounded up to whole vectors, so 10 keys with 8 lanes take 16 slots.
    const int64_t paddedKeys = (n + fused.lanes - 1) / fused.lanes * fused.lanes;
    // Dividing by ln 2 restates e^(scale x) as 2^(scale2 x).
    const auto scale2 = static_cast<float>(scale / std::log(2.0));
    // Heads per chunk of work: 65536 / 10000 = 6 for n = 100, and 1 for long sequences. The early
    // return above keeps n * n from being zero.
    const int64_t grain = std::max<int64_t>(1, blockEntries / (n * n));
    at::parallel_for(0, batch * heads, grain, [&](int64_t first, int64_t last) {
        std::vector<float> queries(static_cast<size_t>(n * d));
        // Reused for each head of the chunk: the first n slots of a feature's row are rewritten,
        // while the padding is left at its initial zeros by this loop.
        std::vector<float> keysByFeature(static_cast<size_t>(d * paddedKeys), 0.0f);
        std::vector<float> gates(static_cast<size_t>(n));
        std::vector<float> scores(static_cast<size_t>(8 * paddedKeys));
        for (int64_t task = first; task < last; ++task)
        {
            // Task 19 with 8 heads is batch entry 2, head 3.
            const int64_t b = task / heads, h = task % heads;
            const float* sequence = rows + b * n * rowWidth;
            for (int64_t i = 0; i < n; ++i)
            {
                const float* q = sequence + i * rowWidth + h * d;
                const float* k = q + inner;
                float* rotated = queries.data() + i * d;
                if (rotation)
                    // Pairs (a, b) times (cos + i sin), each product rounded
                    // before the sum (built without fused multiply-adds), as
                    // the library's complex product.
                    for (int64_t c = 0; c < pairs; ++c)
                    {
                        const float cosine = rotation[2 * (i * pairs + c)], sine = rotation[2 * (i * pairs + c) + 1];
                        rotated[2 * c] = q[2 * c] * cosine - q[2 * c + 1] * sine;
                        rotated[2 * c + 1] = q[2 * c] * sine + q[2 * c + 1] * cosine;
                        keysByFeature[static_cast<size_t>(2 * c * paddedKeys + i)] =
                            k[2 * c] * cosine - k[2 * c + 1] * sine;
                        keysByFeature[static_cast<size_t>((2 * c + 1) * paddedKeys + i)] =
                            k[2 * c] * sine + k[2 * c + 1] * cosine;
                    }
                else
                    for (int64_t c = 0; c < d; ++c)
                    {
                        rotated[c] = q[c];
                        keysByFeature[static_cast<size_t>(c * paddedKeys + i)] = k[c];
                    }
                // The gate inputs follow the 3 * inner query, key and value columns, one per head.
                gates[static_cast<size_t>(i)] = 1.0f / (1.0f + std::exp(-sequence[i * rowWidth + 3 * inner + h]));
            }
            fused.run(queries.data(), keysByFeature.data(), sequence + 2 * inner + h * d, rowWidth,
                      op + b * n * inner + h * d, n, n, d, inner, scale2, scores.data(), gates.data());
        }
    });
    return out;
}
}
