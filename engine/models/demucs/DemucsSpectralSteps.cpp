/*
 * Turns audio into the spectrogram the network works on, and turns its estimates back into complex
 * stems and audio. _spec and _ispec are a pair: the bin and the frames that the first cuts are put
 * back as zeros by the second, with the same padding arithmetic. _magnitude and _mask are a pair
 * too, and both must run with the same complex_parts_as_channels setting, since it decides the
 * channel layout. When the estimates are magnitudes, _mask either borrows the mixture's phase or
 * hands over to _wiener. The methods are const and only read the settings in the struct.
 */
#include "models/demucs/DemucsSpectralSteps.h"

#include "models/common/ShapeText.h"
#include "models/demucs/DemucsSpectrogram.h"
#include "models/demucs/MultichannelWiener.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pexora
{
namespace
{
constexpr double maskingOffset = 1e-8;

// Rounds up for a non-negative a and a positive b: 10000 samples at hop 1024 give 10 frames.
int64_t ceilDiv(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}
}

torch::Tensor DemucsSpectralSteps::_spec(const torch::Tensor& x) const
{
    const auto hop = hop_size;
    const auto nfft = fft_size;
    if (hop != nfft / demucsHopDivisor)
        throw std::logic_error("Demucs spectrogram: hop_size " + std::to_string(hop) + " is not fft_size "
                               + std::to_string(nfft) + " / " + std::to_string(demucsHopDivisor));
    const auto length = x.size(-1);
    const auto n = ceilDiv(length, hop);
    // With hop 1024 the pad is 1536. An input of 10000 samples gets 1536 in front and 1536 + 240
    // behind, 13312 in all or 13 hops, so a centred transform gives 14 frames: n = 10 plus the 4
    // checked below.
    const auto pad = hop / 2 * demucsPadMultiplier;
    const auto padded = padReflectThenZeros(x, pad, pad + n * hop - length);
    // The highest bin is cut so that the bin count halves evenly.
    auto z = demucsSpectrogram(padded, nfft, hop);
    z = z.narrow(-2, 0, z.size(-2) - 1);
    if (z.size(-1) != n + demucsHopDivisor)
        throw std::logic_error("Demucs spectrogram: " + shapeText(z) + " frames from padded " + shapeText(padded)
                               + " for n = " + std::to_string(n));
    // Drops two frames at each end, which reach furthest into the padding. Kept frame i is then
    // centred on input sample i x hop + hop / 2.
    return z.narrow(-1, 2, n);
}

torch::Tensor DemucsSpectralSteps::_magnitude(const torch::Tensor& z) const
{
    if (!complex_parts_as_channels)
        return z.abs();
    if (z.dim() != 4)
        throw std::invalid_argument("Demucs magnitude: expects a (B, C, F, N) spectrogram, got " + shapeText(z));
    const auto B = z.size(0), C = z.size(1), F = z.size(2), N = z.size(3);
    // The real/imaginary axis goes right after the channels before they merge, so input channel c
    // becomes channels 2c (real) and 2c + 1 (imaginary). _mask relies on this order.
    return torch::view_as_real(z).permute({ 0, 1, 4, 2, 3 }).reshape({ B, 2 * C, F, N });
}

torch::Tensor DemucsSpectralSteps::_mask(const torch::Tensor& z, const torch::Tensor& m, bool training) const
{
    auto k = wiener_iteration_count;
    if (complex_parts_as_channels)
    {
        if (m.dim() != 5)
            throw std::invalid_argument("Demucs mask: expects a (B, S, 2C, F, N) estimate, got " + shapeText(m));
        const auto B = m.size(0), S = m.size(1), C2 = m.size(2), F = m.size(3), N = m.size(4);
        if (C2 % 2 != 0)
            throw std::invalid_argument("Demucs mask: the estimate's channel count " + std::to_string(C2)
                                        + " is not a whole number of real and imaginary pairs");
        // Undoes the interleaving of _magnitude. view_as_complex needs the pair as the last axis
        // with its two values side by side in memory, hence the permute and the contiguous copy.
        const auto pairs = m.reshape({ B, S, C2 / 2, 2, F, N }).permute({ 0, 1, 2, 4, 5, 3 }).contiguous();
        return torch::view_as_complex(pairs);
    }
    if (training)
        k = training_wiener_iteration_count;
    // A negative count skips the filter: each estimate is multiplied by the mixture's phase. The
    // offset keeps a silent bin from dividing 0 by 0 and gives 0 there. A count of 0 still goes
    // through _wiener.
    if (k < 0)
    {
        const auto mixture = z.unsqueeze(1);
        return mixture / (maskingOffset + mixture.abs()) * m;
    }
    return _wiener(m, z, k);
}

torch::Tensor DemucsSpectralSteps::_wiener(const torch::Tensor& magnitudes, const torch::Tensor& mixture,
                                           int64_t iterations) const
{
    const auto type = mixture.scalar_type();
    const auto W = demucsWienerChunkFrames;
    const bool residual = wiener_residual_flag;
    if (magnitudes.dim() != 5)
        throw std::invalid_argument("Demucs Wiener step: expects (B, S, C, F, N) magnitudes, got "
                                    + shapeText(magnitudes));
    const auto B = magnitudes.size(0), S = magnitudes.size(1), C = magnitudes.size(2), F = magnitudes.size(3),
               N = magnitudes.size(4);
    // The filter works with frames first: magnitudes become (B, N, F, C, S) and the mixture (B, N,
    // F, C, 2).
    const auto mags = magnitudes.permute({ 0, 4, 3, 2, 1 });
    const auto pairs = torch::view_as_real(mixture.permute({ 0, 3, 2, 1 }));

    std::vector<torch::Tensor> items;
    for (int64_t b = 0; b < B; ++b)
    {
        std::vector<torch::Tensor> chunks;
        for (int64_t p = 0; p < N; p += W)
        {
            // The last chunk may be shorter: 700 frames are filtered as 300, 300 and 100. The
            // filter receives just the frames of one chunk, so another chunk size can change the
            // result.
            const auto n = std::min(p + W, N) - p;
            const auto out =
                multichannelWiener(mags[b].narrow(0, p, n), pairs[b].narrow(0, p, n), iterations, residual);
            // Swaps the stem axis with the real/imaginary pair, which must come last for
            // view_as_complex below.
            chunks.push_back(out.transpose(-1, -2));
        }
        items.push_back(torch::cat(chunks, 0));
    }
    auto out = torch::view_as_complex(torch::stack(items, 0).contiguous()).permute({ 0, 4, 3, 2, 1 }).contiguous();
    // Keeps the first S stems, so an additional residual stem does not reach the caller.
    if (residual)
        out = out.narrow(1, 0, S);
    if (out.sizes() != torch::IntArrayRef({ B, S, C, F, N }))
        throw std::logic_error("Demucs Wiener step: the filter returned " + shapeText(out) + " for "
                               + shapeText(magnitudes) + " magnitudes");
    return out.to(type);
}

torch::Tensor DemucsSpectralSteps::_ispec(const torch::Tensor& z, int64_t length, int64_t scaleLevel) const
{
    auto hop = hop_size;
    // Each level divides the hop by 4, so 1024 becomes 256 at level 1. The transform size is not
    // scaled here, because the inverse derives it from the bin count of z.
    for (int64_t i = 0; i < scaleLevel; ++i)
        hop /= demucsHopDivisor;
    // Restore the cut highest bin and the frames _spec dropped.
    auto full = torch::constant_pad_nd(z, { 0, 0, 0, 1 });
    full = torch::constant_pad_nd(full, { 2, demucsHopDivisor - 2 });
    const auto pad = hop / 2 * demucsPadMultiplier;
    // The same padded length as in _spec: 10000 samples give 10 x 1024 + 3072 = 13312, from which
    // the 10000 after the front pad are kept.
    const auto total = hop * ceilDiv(length, hop) + 2 * pad;
    return demucsInverseSpectrogram(full, hop, total).narrow(-1, pad, length);
}

int64_t DemucsSpectralSteps::trainingLength() const
{
    return segment_length.timesTruncated(sample_rate);
}

int64_t DemucsSpectralSteps::valid_length(int64_t length) const
{
    // Without the fixed segment any length is accepted. With it, a shorter input gets the training
    // length back and still has to be padded to it; nothing is padded here.
    if (!use_segment_length)
        return length;
    const auto T = trainingLength();
    if (T < length)
        throw std::invalid_argument("Demucs: an input of " + std::to_string(length)
                                    + " samples is longer than the training length of " + std::to_string(T)
                                    + " samples");
    return T;
}
}
