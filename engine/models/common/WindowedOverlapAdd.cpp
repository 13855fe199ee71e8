#include "models/common/WindowedOverlapAdd.h"

#include <algorithm>

namespace pexora
{
// Built without contracting products into sums (fused multiply-adds round
// once, the library's two passes twice); the AVX2 clone where the CPU has it.
__attribute__((target_clones("avx2", "default"))) void windowedOverlapAdd(const float* frameSamples,
                                                                          const float* window, int64_t frames,
                                                                          int64_t size, int64_t hop, float* sums)
{
    const auto slabs = size / hop;
    for (int64_t g = 0; g < frames + slabs - 1; ++g)
    {
        float* s = sums + g * hop;
        std::fill(s, s + hop, 0.0f);
        for (int64_t j = std::max<int64_t>(0, g - frames + 1); j < slabs && j <= g; ++j)
        {
            const float* x = frameSamples + (g - j) * size + j * hop;
            const float* w = window + j * hop;
            for (int64_t k = 0; k < hop; ++k)
                s[k] += x[k] * w[k];
        }
    }
}
}
