#pragma once

#include "corpus/StereoAudio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace drumcorpus
{
// Convolution of stereo signals with stereo impulse responses through one
// power-of-two FFT size, each channel with its own response (left with
// left, right with right). Plain C++, so the training generator's worker
// threads never start the tensor library's thread pools. Immutable once
// made: one instance serves every thread.
class FftConvolution
{
public:
    // Transforms of `size` points (a power of two, at least 2).
    explicit FftConvolution(std::size_t size);

    // The smallest power of two that holds `frames`.
    static std::size_t sizeFor(std::size_t frames);

    std::size_t size() const { return points; }

    // Real and imaginary parts apart, so the butterflies vectorise; in
    // bit-reversed order, which the products don't mind.
    struct Spectrum
    {
        std::vector<float> re, im;
    };

    // The transform of a response (both channels packed in one transform);
    // the response must be no longer than size().
    Spectrum responseSpectrum(const StereoAudio& response) const;

    // Frames [first, first + frames) of the linear convolution of `signal`
    // with the response whose spectrum is given: exact but for rounding when
    // the signal's length plus the response's, less one, is at most size() +
    // first (the wrapped-round tail then lands before `first`). Throws
    // std::invalid_argument when the signal or the frames asked for do not
    // fit in size().
    StereoAudio convolve(const StereoAudio& signal, const Spectrum& response, std::size_t first,
                         std::size_t frames) const;

private:
    // Forward transforms in place, without a reordering pass: natural order
    // in, bit-reversed out (decimation in frequency), and bit-reversed in,
    // natural out (decimation in time). The inverse (unscaled) is the
    // second with the parts swapped.
    void toReversed(float* re, float* im) const;
    void fromReversed(float* re, float* im) const;

    std::size_t points;
    // Where the bin of -k lies for the bin at each position (bit-reversed order).
    std::vector<std::uint32_t> mirror;
    // Stage by stage (butterflies `half` apart, half = 1, 2, 4 ...): half
    // factors exp(-i pi j / half) from offset half - 1.
    std::vector<float> twiddleRe, twiddleIm;
};
}
