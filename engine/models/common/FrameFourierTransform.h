#pragma once

#include <cstdint>
#include <vector>

namespace pexora
{
// The unnormalised one-sided real Fourier transform of frames of one
// power-of-two length, and its inverse, eight frames at a time in the lanes
// of the processor's 256-bit vectors (AVX2 with FMA). The loss's many short
// transforms of equal length ran on the library's general transform, four
// lanes wide at most. Values agree with the library's within float rounding,
// not to the bit.
class FrameFourierTransform
{
public:
    // `size`: a power of two from 16. Check usable() before the transforms.
    explicit FrameFourierTransform(int64_t size);

    // True where the processor has the vector instructions and the size suits.
    static bool usable(int64_t size);
    // One transform per size for the process, or null where it is not usable.
    static const FrameFourierTransform* shared(int64_t size);

    int64_t length() const { return n; }
    int64_t bins() const { return n / 2 + 1; }

    // frames: count x length samples; spectra: count x bins complex values
    // (real, imaginary interleaved), as the library's one-sided transform.
    void forward(const float* frames, int64_t count, float* spectra) const;

    // spectra: count x bins complex values; frames: count x length samples,
    // the sum over every bin of the Hermitian-completed spectrum (the
    // library's inverse real transform, unnormalised). The imaginary parts of
    // the first and last bins are taken as zero.
    void inverse(const float* spectra, int64_t count, float* frames) const;

private:
    int64_t n; // real length
    int64_t m; // complex length: n / 2
    // Per radix-4 stage (and a last radix-2 one where needed), each position's
    // twiddles (w, w^2, w^3; real, imaginary), then the real transform's e^{-2 pi i k / n}.
    std::vector<float> stageTwiddles;
    std::vector<float> halfTwiddles;
};
}
