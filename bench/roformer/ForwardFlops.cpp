/*
 * Computes from the options alone, without running the network, how many floating-point operations
 * a forward call takes and which matrix products carry them. Both public functions derive frames
 * and bands the same way, so their results can be set against each other. The operation count is
 * for one chunk and the caller multiplies it by the batch, while the product shapes already hold
 * the batch in their rows.
 */
#include "ForwardFlops.h"

#include <cmath>
#include <numeric>

namespace roformer_bench
{
namespace
{
int64_t frameCount(const pexora::BsRoformerOptions& o, int64_t samples)
{
    return samples / o.hop_size + 1; // centred transform
}

// One (attention, feed-forward) pair of a stack over `sequences` sequences of
// `length` tokens.
double pairFlops(const pexora::BsRoformerOptions& o, double sequences, double length, bool linear)
{
    const double d = static_cast<double>(o.width);
    const double inner = static_cast<double>(o.head_count * o.head_width);
    const double tokens = sequences * length;
    const double hidden = std::floor(d * pexora::TransformerStackOptions {}.feedforward_multiplier);
    // Per token: one projection to queries, keys and values (3 * inner), one back to the width,
    // and the two feed-forward layers, with two operations to a multiply-add.
    double perToken = 2 * d * 3 * inner + 2 * inner * d + 2 * d * hidden * 2;
    if (!linear)
        perToken += 2 * d * static_cast<double>(o.head_count); // gate
    // Full mixing grows with the square of the length, linear mixing only with the length. For
    // 1000 tokens and a head width of 64, one head takes 256 million operations in full and about
    // 16.4 million in linear form.
    const double heads = static_cast<double>(o.head_count), hw = static_cast<double>(o.head_width);
    // Similarity and weighted sum: across tokens, or (linear) across the head's features.
    const double mixing =
        linear ? sequences * heads * 2 * 2 * hw * hw * length : sequences * heads * 2 * 2 * length * length * hw;
    return tokens * perToken + mixing;
}

double fftFlops(double n)
{
    return 2.5 * n * std::log2(n); // one real transform
}
}

double ForwardFlops::total() const
{
    return std::accumulate(parts.begin(), parts.end(), 0.0, [](double s, const auto& p) { return s + p.second; });
}

ForwardFlops countForwardFlops(const pexora::BsRoformerOptions& o, int64_t chunkSamples)
{
    const double t = static_cast<double>(frameCount(o, chunkSamples));
    const double c = static_cast<double>(o.channelCount());
    const double k = static_cast<double>(o.band_widths.size());
    const double d = static_cast<double>(o.width);
    const double bins = static_cast<double>(std::accumulate(o.band_widths.begin(), o.band_widths.end(), int64_t { 0 }));
    const double features = 2 * bins * c;
    const double stems = static_cast<double>(o.stem_count);

    ForwardFlops f;
    f.parts.emplace_back("transform", c * t * fftFlops(static_cast<double>(o.fft_size)));
    f.parts.emplace_back("band split", t * 2 * features * d);
    double linear = 0, time = 0, band = 0;
    for (int64_t g = 0; g < o.group_count; ++g)
    {
        // The linear stacks see all t * k tokens as one sequence; the time stacks see k sequences
        // of t frames, the band stacks t sequences of k bands.
        linear += static_cast<double>(o.linear_depth) * pairFlops(o, 1, t * k, true);
        time += static_cast<double>(o.time_depth) * pairFlops(o, k, t, false);
        band += static_cast<double>(o.band_depth) * pairFlops(o, t, k, false);
    }
    if (linear > 0)
        f.parts.emplace_back("linear stacks", linear);
    f.parts.emplace_back("time stacks", time);
    f.parts.emplace_back("band stacks", band);
    // Band-split depth rule: the hidden width repeats mask_depth - 1 times.
    const double hidden = d * static_cast<double>(o.mask_expansion);
    // Depth 1 gives 0 repeats and a single layer from the width to twice the features. Depth 2
    // gives 1: a layer in and a layer out, the middle term being zero.
    const double repeats = static_cast<double>(std::max<int64_t>(o.mask_depth - 1, 0));
    const double perFrame =
        repeats > 0 ? 2 * d * hidden * k + 2 * hidden * hidden * (repeats - 1) * k + 2 * hidden * 2 * features
                    : 2 * d * 2 * features;
    f.parts.emplace_back("mask heads", stems * t * perFrame);
    // A complex product takes four multiplications and two additions, hence 6 per bin.
    f.parts.emplace_back("masking", stems * t * bins * c * 6);
    f.parts.emplace_back("inverse transform", stems * c * t * fftFlops(static_cast<double>(o.fft_size)));
    return f;
}

std::vector<GemmShape> dominantGemmShapes(const pexora::BsRoformerOptions& o, int64_t chunkSamples, int64_t batch)
{
    const int64_t t = frameCount(o, chunkSamples);
    const int64_t k = static_cast<int64_t>(o.band_widths.size());
    const int64_t tokens = batch * t * k;
    const int64_t inner = o.head_count * o.head_width;
    const int64_t hidden =
        static_cast<int64_t>(static_cast<double>(o.width) * pexora::TransformerStackOptions {}.feedforward_multiplier);
    // Every pair runs the first four shapes once: 6 groups with one time and one band layer each
    // give 12 calls.
    const double pairs = static_cast<double>(o.group_count * (o.time_depth + o.band_depth + o.linear_depth));
    const int64_t features =
        2 * o.channelCount() * std::accumulate(o.band_widths.begin(), o.band_widths.end(), int64_t { 0 });
    return {
        { tokens, o.width, 3 * inner, pairs },
        { tokens, inner, o.width, pairs },
        { tokens, o.width, hidden, pairs },
        { tokens, hidden, o.width, pairs },
        // Mask heads of every stem as one product per frame batch (depth 1).
        { batch * t, o.width, 2 * features, static_cast<double>(o.stem_count) },
    };
}
}
