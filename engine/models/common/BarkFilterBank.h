#pragma once

#include <torch/torch.h>

namespace pexora
{
// Bark filter bank: `bandCount` critical-band filters with centres evenly
// spaced on the Bark scale between `minHertz` and `maxHertz` (exclusive), each
// the classic critical-band masking shape: rising 25 dB per Bark from 2.5 Bark
// below the centre, flat within half a Bark, falling 25 dB per Bark up to 1.3
// Bark above. Returns bandCount x (fftSize / 2 + 1) in double precision.
torch::Tensor barkFilterBank(int64_t bandCount, int64_t fftSize, double sampleRate, double minHertz, double maxHertz);

// The critical-band filter's weight at `bark`, for a filter centred at `centre`.
double criticalBandWeight(double bark, double centre);
}
