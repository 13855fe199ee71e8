#pragma once

#include <torch/torch.h>

namespace pexora
{
// Pads the last axis by `before` and `after` samples: reflects as much of the
// signal as exists (at most length - 1 samples per side) and fills the rest
// with zeros, so pads longer than the input are accepted.
torch::Tensor padReflectThenZeros(const torch::Tensor& x, int64_t before, int64_t after);

// Centred, reflect-padded, one-sided Hann transform of the last axis:
// (..., L) -> (..., fftSize / 2 + 1, L / hop + 1), complex.
torch::Tensor demucsSpectrogram(const torch::Tensor& x, int64_t fftSize, int64_t hop);

// Inverse of demucsSpectrogram with the same hop: (..., bins, frames) ->
// (..., length). The transform size follows from the bin count.
torch::Tensor demucsInverseSpectrogram(const torch::Tensor& z, int64_t hop, int64_t length);
}
