#pragma once

#include <cstdint>
#include <memory>

// Onset detection on a mono signal: every N samples a phase-vocoder step
// (2N-point windowed spectrum), a detection function (high-frequency content
// times complex-domain distance) and an adaptive peak picker. Real-time safe
// after construction.
class OnsetDetector
{
public:
    // hop: N, the number of new samples per analysis.
    explicit OnsetDetector(int hop);
    ~OnsetDetector();

    // Appends one sample; returns true when the analysis that this sample
    // completed reports an onset.
    bool push(float sample) noexcept;

    int hop() const noexcept { return N; }
    float last_value() const noexcept { return onset_value; }

    // The three steps, exposed for tests.
    void onset_pv(const float* frame) noexcept;
    float onset_detect() noexcept;
    bool onset_pick(float value, float threshold) noexcept;

    static constexpr float pick_threshold = 0.83f;

private:
    void fft_real() noexcept;
    // One pass of the peak picker's smoothing filter over pick_length values,
    // in place; y1 and y2 carry the output history in and out.
    void pick_filter_pass(float* values, float& y1, float& y2) const noexcept;

    int N;
    int M;
    int bins;
    int log2M = 0;

    std::unique_ptr<float[]> onset_frame;
    int onset_fill = 0;
    std::unique_ptr<float[]> pv_frame;
    std::unique_ptr<float[]> pv_previous;
    std::unique_ptr<float[]> pv_window;
    std::unique_ptr<float[]> magnitude;
    struct Phasors
    {
        std::unique_ptr<float[]> re, im;
    };
    Phasors phase, phase_prev1, phase_prev2;
    std::unique_ptr<float[]> magnitude_prev;
    std::unique_ptr<double[]> fft_re;
    std::unique_ptr<double[]> fft_im;
    std::unique_ptr<double[]> twiddle_cos;
    std::unique_ptr<double[]> twiddle_sin;
    std::unique_ptr<uint32_t[]> bit_reverse;
    float onset_value = 0.0f;

    static constexpr int pick_length = 7;
    static constexpr int pick_post = 5;
    static constexpr int pick_pre = 1;
    float pick_keep[pick_length] {};
    float pick_proc[pick_length] {};
    float pick_scratch[pick_length] {};
    float pick_peek[3] {};
    float pick_b0, pick_b1, pick_b2, pick_a1, pick_a2;
};
