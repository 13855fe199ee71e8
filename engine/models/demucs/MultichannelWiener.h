#pragma once

#include <torch/torch.h>

namespace pexora
{
// Multichannel Wiener filter of one chunk of frames.
// magnitudes: (frames, bins, channels, sources) estimated source magnitudes;
// mixture: (frames, bins, channels, 2) the mixture as real pairs.
// Returns (frames, bins, channels, 2, sources'), sources' = sources + 1 with
// `residual` (the mixture minus the other estimates, as the last source).
// With 0 iterations every source gets its power share of the mixture; each
// further iteration re-estimates the sources' power and spatial covariance
// from the current estimates and filters the mixture again.
torch::Tensor multichannelWiener(const torch::Tensor& magnitudes, const torch::Tensor& mixture, int64_t iterations,
                                 bool residual);
}
