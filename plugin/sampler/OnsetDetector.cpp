/*
 * Turns a stream of mono samples into onset reports, with one analysis per N samples. push gathers
 * a frame, onset_pv turns it and the samples before it into a magnitude and a unit phasor per bin,
 * onset_detect reduces those to one number, and onset_pick looks for peaks in the run of these
 * numbers. The steps pass data through member buffers and each moves its own history on, so they
 * must run once per frame and in that order. The buffers are allocated in the constructor.
 */
#include "sampler/OnsetDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double two_pi = 6.283185307179586;
}

// A hop below 1 becomes 1. For N = 256, M is 512 and the 257 bins run from 0 Hz to half the sample
// rate; the rest of a real signal's spectrum mirrors them.
OnsetDetector::OnsetDetector(int hop) : N(hop > 0 ? hop : 1), M(2 * N), bins(N + 1)
{
    while ((1 << log2M) < M)
        ++log2M;
    // The transform needs a power of two; hops are 256, 512 or 1024.
    M = 1 << log2M;
    onset_frame.reset(new float[N]());
    pv_frame.reset(new float[M]());
    pv_previous.reset(new float[M - N]());
    pv_window.reset(new float[M]());
    magnitude.reset(new float[bins]());
    magnitude_prev.reset(new float[bins]());
    for (auto* phasors : { &phase, &phase_prev1, &phase_prev2 })
    {
        phasors->re.reset(new float[bins]);
        phasors->im.reset(new float[bins]);
        // A silent history has phase 0.
        std::fill(phasors->re.get(), phasors->re.get() + bins, 1.0f);
        std::fill(phasors->im.get(), phasors->im.get() + bins, 0.0f);
    }
    fft_re.reset(new double[M]());
    fft_im.reset(new double[M]());
    twiddle_cos.reset(new double[M / 2]());
    twiddle_sin.reset(new double[M / 2]());
    bit_reverse.reset(new uint32_t[M]());
    // Periodic Hann window, 0 at i = 0 and 1 at M / 2. At a hop of M / 2 the two windows covering
    // a sample sum to 1.
    for (int i = 0; i < M; ++i)
        pv_window[i] = static_cast<float>(0.5 * (1.0 - std::cos(two_pi * i / M)));
    for (int i = 0; i < M / 2; ++i)
    {
        twiddle_cos[i] = std::cos(two_pi * i / M);
        twiddle_sin[i] = -std::sin(two_pi * i / M);
    }
    // The log2M low bits of the index in reverse order: with M = 512, 1 becomes 256 and 3 becomes
    // 384.
    for (int i = 0; i < M; ++i)
    {
        uint32_t r = 0;
        for (int b = 0; b < log2M; ++b)
            if (i & (1 << b))
                r |= 1u << (log2M - 1 - b);
        bit_reverse[i] = r;
    }
    // Second-order low-pass that smooths the detection values before picking.
    pick_b0 = 0.16273542f;
    // The b values sum to about 0.65094, as does 1 + a1 + a2, so a constant input keeps its level.
    pick_b1 = 0.32547083f;
    pick_b2 = 0.16273542f;
    pick_a1 = -0.60419786f;
    pick_a2 = 0.25513944f;
}

OnsetDetector::~OnsetDetector() = default;

bool OnsetDetector::push(float sample) noexcept
{
    onset_frame[onset_fill++] = sample;
    if (onset_fill < N)
        return false;
    onset_fill = 0;
    onset_pv(onset_frame.get());
    onset_value = onset_detect();
    return onset_pick(onset_value, pick_threshold);
}

void OnsetDetector::onset_pv(const float* frame) noexcept
{
    const int keep = M - N;
    std::copy(pv_previous.get(), pv_previous.get() + keep, pv_frame.get());
    std::copy(frame, frame + N, pv_frame.get() + keep);
    // Saved only once the new samples are in: the last M - N values of this frame are the first
    // ones of the next.
    std::copy(pv_frame.get() + N, pv_frame.get() + M, pv_previous.get());

    // Window, then rotate by half a frame so the window's centre is at 0.
    const int half = M / 2;
    for (int i = 0; i < M; ++i)
    {
        const int source = i < half ? i + half : i - half;
        fft_re[bit_reverse[i]] = static_cast<double>(pv_frame[source]) * pv_window[source];
        fft_im[bit_reverse[i]] = 0.0;
    }
    fft_real();
    // Each bin's phase is kept as its unit phasor: the detection needs only
    // the cosine and sine of phase differences, which products of phasors
    // give without an arctangent, sine or cosine per bin.
    for (int k = 0; k < bins; ++k)
    {
        const double m = std::sqrt(fft_re[k] * fft_re[k] + fft_im[k] * fft_im[k]);
        magnitude[k] = static_cast<float>(m);
        // A bin of magnitude 0 has no direction; 1 + 0i stands in for it and avoids a division by
        // 0.
        phase.re[k] = m > 0.0 ? static_cast<float>(fft_re[k] / m) : 1.0f;
        phase.im[k] = m > 0.0 ? static_cast<float>(fft_im[k] / m) : 0.0f;
    }
}

void OnsetDetector::fft_real() noexcept
{
    // In-place iterative radix-2 transform over the bit-reversed input.
    for (int size = 2; size <= M; size <<= 1)
    {
        const int halfSize = size / 2;
        // Stride through the twiddle table: with M = 512, size 2 uses entry 0 alone and size 512
        // uses all 256 entries.
        const int step = M / size;
        for (int start = 0; start < M; start += size)
        {
            for (int j = 0; j < halfSize; ++j)
            {
                const double wr = twiddle_cos[j * step];
                const double wi = twiddle_sin[j * step];
                const int a = start + j;
                const int b = a + halfSize;
                const double tr = fft_re[b] * wr - fft_im[b] * wi;
                const double ti = fft_re[b] * wi + fft_im[b] * wr;
                // b is written before a because both results need the old value at a.
                fft_re[b] = fft_re[a] - tr;
                fft_im[b] = fft_im[a] - ti;
                fft_re[a] += tr;
                fft_im[a] += ti;
            }
        }
    }
}

float OnsetDetector::onset_detect() noexcept
{
    if (bins <= 0)
        return 0.0f;
    double hfc = 0.0;
    double distance = 0.0;
    for (int k = 0; k < bins; ++k)
    {
        const double m = magnitude[k];
        hfc += (k + 1) * m;
        // The phase deviation phase - 2 prev1 + prev2 as a phasor:
        // phase x conj(prev1)^2 x prev2.
        const double r1 = phase_prev1.re[k], i1 = phase_prev1.im[k];
        const double squareRe = r1 * r1 - i1 * i1, squareIm = -2.0 * r1 * i1;
        const double r2 = phase_prev2.re[k], i2 = phase_prev2.im[k];
        const double backRe = squareRe * r2 - squareIm * i2, backIm = squareRe * i2 + squareIm * r2;
        const double r = phase.re[k], i = phase.im[k];
        const double cosine = r * backRe - i * backIm, sine = r * backIm + i * backRe;
        // Distance between the previous magnitude at the predicted phase and the new bin. A steady
        // partial turns by the same angle each hop, so cosine is 1, sine is 0 and the term
        // vanishes; two magnitudes of 1 half a turn apart give 2.
        const double re = magnitude_prev[k] - m * cosine;
        const double im = m * sine;
        distance += std::sqrt(re * re + im * im);
        // prev1 moves to prev2 before it takes the new phasor. A second call for the same frame
        // would make that frame its own predecessor.
        phase_prev2.re[k] = phase_prev1.re[k];
        phase_prev2.im[k] = phase_prev1.im[k];
        phase_prev1.re[k] = phase.re[k];
        phase_prev1.im[k] = phase.im[k];
        magnitude_prev[k] = magnitude[k];
    }
    return static_cast<float>(hfc * distance);
}

void OnsetDetector::pick_filter_pass(float* values, float& y1, float& y2) const noexcept
{
    // The input history mirrors the first values about the first one.
    float x1 = 2.0f * values[0] - values[2];
    float x2 = 2.0f * values[0] - values[1];
    for (int i = 0; i < pick_length; ++i)
    {
        // Kept in a local because values[i] is overwritten below, while x1 and x2 must hold
        // inputs.
        const float x = values[i];
        const float y = pick_b0 * x + pick_b1 * x1 + pick_b2 * x2 - pick_a1 * y1 - pick_a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        values[i] = y;
    }
}

bool OnsetDetector::onset_pick(float value, float threshold) noexcept
{
    constexpr int L = pick_length;
    std::copy(pick_keep + 1, pick_keep + L, pick_keep);
    // A NaN or infinity would stay in the window for seven calls and spoil the filter output and
    // mean of each.
    pick_keep[L - 1] = std::isfinite(value) ? value : 0.0f;
    std::copy(pick_keep, pick_keep + L, pick_proc);

    // Zero-phase smoothing: forward pass, then backward over the reversed
    // result; the backward pass starts from the forward pass's output history.
    float y1 = 0.0f;
    float y2 = 0.0f;
    pick_filter_pass(pick_proc, y1, y2);
    for (int i = 0; i < L; ++i)
        pick_scratch[i] = pick_proc[L - 1 - i];
    pick_filter_pass(pick_scratch, y1, y2);
    for (int i = 0; i < L; ++i)
        pick_proc[i] = pick_scratch[L - 1 - i];

    float mean = 0.0f;
    for (int i = 0; i < L; ++i)
        mean += pick_proc[i];
    mean /= static_cast<float>(L);
    std::copy(pick_proc, pick_proc + L, pick_scratch);
    // Index 3 of seven is the median. The call reorders its range, so it works on a copy and
    // pick_proc keeps its time order.
    std::nth_element(pick_scratch, pick_scratch + 3, pick_scratch + L);
    const float median = pick_scratch[3];

    // Index 5 is one hop older than the newest value. With 10 there, a median of 2, a mean of 4
    // and a threshold of 0.83, t is 10 - 2 - 3.32 = 4.68.
    const float t = pick_proc[pick_post] - median - mean * threshold;
    pick_peek[0] = pick_peek[1];
    pick_peek[1] = pick_peek[2];
    pick_peek[2] = t;
    // The middle value is tested, so a peak is reported two analyses late, one from pick_post and
    // one from here: 512 samples at N = 256. Both comparisons are strict, so two equal values at
    // the top give no onset.
    return pick_peek[1] > 0.0f && pick_peek[1] > pick_peek[0] && pick_peek[1] > pick_peek[2];
}
