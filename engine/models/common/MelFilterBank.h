#pragma once

#include <torch/torch.h>

namespace pexora
{
// Triangular mel filter bank on the Slaney mel scale (linear below 1 kHz,
// logarithmic above), area-normalised, from 0 Hz to the Nyquist frequency.
// Computed in double precision: bands x (fftSize / 2 + 1) non-negative weights.
torch::Tensor melFilterBank(double sampleRate, int64_t fftSize, int64_t bandCount);

// The same between `minHertz` and `maxHertz` over `binCount` one-sided bins
// (bin f at f x sampleRate / (2 (binCount - 1)) Hz).
torch::Tensor melFilterBank(double sampleRate, int64_t bandCount, double minHertz, double maxHertz, int64_t binCount);

// Slaney mel scale and its inverse.
double hertzToMel(double hertz);
double melToHertz(double mel);
}
