#pragma once

#include <cstdint>

namespace pexora
{
// One head of attention run in registers (FusedAttentionHead.inc), built for
// 512-bit and for 256-bit vector units.
// q (n x d); keys transposed, zero-padded to `lanes` (d x paddedKeys);
// v (m x e, rows `valueStride` apart); output rows `stride` apart, each
// times its entry of `gates` (n floats) unless that is null; scores: 8 x
// paddedKeys floats of scratch; scale2 = scale / ln 2.
using FusedHeadFunction = void (*)(const float* q, const float* keysByFeature, const float* v, int64_t valueStride,
                                   float* out, int64_t n, int64_t m, int64_t d, int64_t stride, float scale2,
                                   float* scores, const float* gates);

struct FusedHead
{
    FusedHeadFunction run = nullptr;
    int64_t lanes = 0;
    explicit operator bool() const { return run != nullptr; }
};

// The kernel for value width e on the widest vectors this CPU has, up to
// `maxVectorBits` bits; none when no such unit fits e.
FusedHead fusedHeadFor(int64_t e, int maxVectorBits = 512);
}
