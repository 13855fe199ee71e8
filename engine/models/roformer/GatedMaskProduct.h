#pragma once

#include <cstdint>

namespace pexora
{
// One run of equally wide bands at inference: each band's, frame's and
// stem's gated linear unit a sigmoid(b) over its product pair (a, b) times
// the mixture's bins, in one pass with the gates kept in the first-level
// cache. Features are bin by bin, channel by channel, real and imaginary
// part; complex values are (real, imaginary) float pairs. Strides count
// complex values.
struct GatedMaskRun
{
    const float* pairs; // bands x frames x stems x (a, b), each 2 bandBins channels floats
    const float* mixture;
    float* out;
    int64_t bands, frames, stems, channels, bandBins;
    int64_t firstBin;
    int64_t mixtureChannelStride, mixtureFrameStride;
    int64_t outStemStride, outChannelStride, outFrameStride;
    // The pairs as bfloat16 bits, in place of `pairs`, in the same layout.
    const std::uint16_t* bfloat16Pairs = nullptr;
    // Added to every frame's pairs first (bands x stems x (a, b)), so that a
    // product need not start from a copy of it.
    const float* bias = nullptr;
};

// Whether this CPU runs gatedMaskProduct (AVX2 and FMA) for `channels`
// channels (one or two); where not, the caller takes the library's path.
bool gatedMaskProductRuns(int64_t channels);

// The run's separated bins; the same values as the library's gated linear
// unit and complex product to a unit or so in the last place (its own
// exponential).
void gatedMaskProduct(const GatedMaskRun& run);
}
