/*
 * Builds the tables for one FFT size, then convolves stereo signals with stereo responses by
 * multiplying spectra. The constructor fills the mirror and twiddle tables, which the transforms
 * only read. A response goes through responseSpectrum() once, and convolve() can then reuse that
 * spectrum for many signals, provided both come from the same FFT size. Left and right travel as
 * the real and imaginary parts of a single complex transform and are separated bin by bin through
 * the mirror table.
 */
#include "corpus/FftConvolution.h"

#include <cmath>
#include <stdexcept>

namespace drumcorpus
{
FftConvolution::FftConvolution(std::size_t size) : points(size)
{
    // A power of two shares no bit with the number below it: 8 & 7 is 0, 6 & 5 is 4. The upper
    // bound keeps bin positions well within the 32-bit table entries.
    if (size < 2 || (size & (size - 1)) != 0 || size > (std::size_t(1) << 30))
        throw std::invalid_argument("an FFT size must be a power of two");
    int bits = 0;
    while ((std::size_t(1) << bits) < size)
        ++bits;
    std::vector<std::uint32_t> reversed(size);
    // Bit reversal over `bits` bits: with size 8, index 1 (001) maps to 4 (100). The mapping is
    // its own inverse, so the same table turns a bin into its position and a position into its
    // bin.
    for (std::size_t i = 0; i < size; ++i)
    {
        std::uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= (std::uint32_t)((i >> b) & 1u) << (bits - 1 - b);
        reversed[i] = r;
    }
    // Position p holds bin reversed[p]; the bin is negated modulo size and turned back into a
    // position. With size 8, position 4 holds bin 1, whose negative is bin 7, at position 7. The
    // mask folds bin 0's negative, which would be size, back to 0.
    mirror.resize(size);
    for (std::size_t p = 0; p < size; ++p)
        mirror[p] = reversed[(size - reversed[p]) & (size - 1)];
    // The stages need 1 + 2 + 4 + ... + size / 2 factors, which adds up to size - 1.
    twiddleRe.resize(size - 1);
    twiddleIm.resize(size - 1);
    for (std::size_t half = 1; half < size; half *= 2)
        for (std::size_t j = 0; j < half; ++j)
        {
            // Angles are worked out in double and only the results rounded to float, so long
            // stages do not gather error.
            const double angle = -3.141592653589793 * (double) j / (double) half;
            twiddleRe[half - 1 + j] = (float) std::cos(angle);
            twiddleIm[half - 1 + j] = (float) std::sin(angle);
        }
}

std::size_t FftConvolution::sizeFor(std::size_t frames)
{
    // Starts at 2, the least the constructor accepts, so 0 or 1 frames also give a usable size;
    // 130560 frames give 131072.
    std::size_t size = 2;
    while (size < frames)
        size *= 2;
    return size;
}

namespace
{
// One group of butterflies `half` apart; restrict-qualified parameters let
// the compiler vectorise the loop.
__attribute__((noinline)) void frequencyButterflies(float* __restrict ar, float* __restrict ai, float* __restrict br,
                                                    float* __restrict bi, const float* __restrict wr,
                                                    const float* __restrict wi, std::size_t half)
{
    for (std::size_t j = 0; j < half; ++j)
    {
        // Both differences are taken before the sums overwrite the first half. The four blocks
        // must not overlap, as the restrict qualifiers promise; the callers pass halves that lie
        // `half` apart.
        const float dr = ar[j] - br[j], di = ai[j] - bi[j];
        ar[j] += br[j];
        ai[j] += bi[j];
        br[j] = dr * wr[j] - di * wi[j];
        bi[j] = dr * wi[j] + di * wr[j];
    }
}

__attribute__((noinline)) void timeButterflies(float* __restrict ar, float* __restrict ai, float* __restrict br,
                                               float* __restrict bi, const float* __restrict wr,
                                               const float* __restrict wi, std::size_t half)
{
    for (std::size_t j = 0; j < half; ++j)
    {
        // Here the factor is applied before the sum and difference, the reverse of
        // frequencyButterflies, as decimation in time requires.
        const float tr = br[j] * wr[j] - bi[j] * wi[j];
        const float ti = br[j] * wi[j] + bi[j] * wr[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] += tr;
        ai[j] += ti;
    }
}

// Butterflies one apart have no factor to apply.
void pairs(float* re, float* im, std::size_t points)
{
    for (std::size_t start = 0; start < points; start += 2)
    {
        const float ar = re[start], ai = im[start];
        re[start] = ar + re[start + 1];
        im[start] = ai + im[start + 1];
        re[start + 1] = ar - re[start + 1];
        im[start + 1] = ai - im[start + 1];
    }
}
}

void FftConvolution::toReversed(float* re, float* im) const
{
    // Widest butterflies first, narrowing to 2; pairs() then does the last stage, whose factor is
    // 1. With two points the loop does not run and pairs() is the whole transform.
    for (std::size_t half = points / 2; half >= 2; half /= 2)
        for (std::size_t start = 0; start < points; start += 2 * half)
            frequencyButterflies(re + start, im + start, re + start + half, im + start + half,
                                 twiddleRe.data() + (half - 1), twiddleIm.data() + (half - 1), half);
    pairs(re, im, points);
}

void FftConvolution::fromReversed(float* re, float* im) const
{
    // The same stages in the opposite order, because the input is already bit-reversed.
    pairs(re, im, points);
    for (std::size_t half = 2; half < points; half *= 2)
        for (std::size_t start = 0; start < points; start += 2 * half)
            timeButterflies(re + start, im + start, re + start + half, im + start + half, twiddleRe.data() + (half - 1),
                            twiddleIm.data() + (half - 1), half);
}

FftConvolution::Spectrum FftConvolution::responseSpectrum(const StereoAudio& response) const
{
    if (response.frames() > points)
        throw std::invalid_argument("an impulse response longer than the FFT size");
    // Zeros beyond the response pad it to the full size, which leaves room for the convolution's
    // tail.
    Spectrum spectrum { std::vector<float>(points, 0.0f), std::vector<float>(points, 0.0f) };
    std::copy(response.left.begin(), response.left.end(), spectrum.re.begin());
    std::copy(response.right.begin(), response.right.end(), spectrum.im.begin());
    toReversed(spectrum.re.data(), spectrum.im.data());
    return spectrum;
}

StereoAudio FftConvolution::convolve(const StereoAudio& signal, const Spectrum& response, std::size_t first,
                                     std::size_t frames) const
{
    // The spectrum's length is checked too, since the product loop indexes it with this instance's
    // mirror table.
    if (signal.frames() > points || first + frames > points || response.re.size() != points)
        throw std::invalid_argument("a convolution that does not fit its FFT size");
    // Scratch kept per thread: fresh pages for every call cost more than the sums.
    thread_local std::vector<float> re, im, productRe, productIm;
    // The inputs are cleared again because an earlier call on this thread left its data here; the
    // products are overwritten in full, so resizing is enough.
    re.assign(points, 0.0f);
    im.assign(points, 0.0f);
    productRe.resize(points);
    productIm.resize(points);
    std::copy(signal.left.begin(), signal.left.end(), re.begin());
    std::copy(signal.right.begin(), signal.right.end(), im.begin());
    toReversed(re.data(), im.data());
    // Both spectra hold two real channels, z = x + i y: X[k] = (Z[k] + conj
    // Z[-k]) / 2, Y[k] = (Z[k] - conj Z[-k]) / 2i. The product X Hx + i Y Hy
    // transforms back to the two outputs, left in the real part, right in the
    // imaginary one.
    for (std::size_t k = 0; k < points; ++k)
    {
        const std::size_t m = mirror[k];
        const float xr = 0.5f * (re[k] + re[m]), xi = 0.5f * (im[k] - im[m]);
        const float yr = 0.5f * (im[k] + im[m]), yi = -0.5f * (re[k] - re[m]);
        const float hxr = 0.5f * (response.re[k] + response.re[m]), hxi = 0.5f * (response.im[k] - response.im[m]);
        const float hyr = 0.5f * (response.im[k] + response.im[m]), hyi = -0.5f * (response.re[k] - response.re[m]);
        const float leftRe = xr * hxr - xi * hxi, leftIm = xr * hxi + xi * hxr;
        const float rightRe = yr * hyr - yi * hyi, rightIm = yr * hyi + yi * hyr;
        productRe[k] = leftRe - rightIm;
        productIm[k] = leftIm + rightRe;
    }
    // The inverse: the forward transform with real and imaginary parts swapped.
    fromReversed(productIm.data(), productRe.data());
    StereoAudio out;
    out.resize(frames);
    // The two transforms together multiply by `points`, which this undoes.
    const float scale = 1.0f / (float) points;
    // With size 8, a signal of 8 frames and a response of 3 give 10 frames, of which the last two
    // wrap onto 0 and 1; `first` = 2 steps over them.
    for (std::size_t i = 0; i < frames; ++i)
    {
        out.left[i] = productRe[first + i] * scale;
        out.right[i] = productIm[first + i] * scale;
    }
    return out;
}
}
