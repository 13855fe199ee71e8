#pragma once

#include <torch/torch.h>

#include <cstdint>

#include "models/demucs/ExactRatio.h"

namespace pexora
{
// hop_size = fft_size / this. It is also the number of frames by which the
// transform of the padded signal exceeds the kept frame count.
constexpr int64_t demucsHopDivisor = 4;
// The signal is padded by (hop / 2) x this on each side; with a centred
// transform of samples / hop + 1 frames this must be the hop divisor - 1.
constexpr int64_t demucsPadMultiplier = demucsHopDivisor - 1;
// Frames handed to the Wiener filter at a time.
constexpr int64_t demucsWienerChunkFrames = 300;

// The spectral steps of the hybrid transformer Demucs network around its
// spectral branch. Axis letters: B batch, S stems, C channels, F bins
// (fft_size / 2), N frames, L samples.
struct DemucsSpectralSteps
{
    int64_t hop_size = 1024;
    int64_t fft_size = 4096;
    bool complex_parts_as_channels = true;
    int64_t wiener_iteration_count = 0;
    int64_t training_wiener_iteration_count = 0;
    bool wiener_residual_flag = false;
    bool use_segment_length = false;
    // Seconds; kept exact so that a length / sample_rate stored in training
    // gives back that length.
    ExactRatio segment_length { int64_t { 0 } };
    int64_t sample_rate = 44100;

    // (..., L) -> complex (..., F, ceil(L / hop)).
    torch::Tensor _spec(const torch::Tensor& x) const;
    // Complex (B, C, F, N) -> real (B, 2C, F, N) or magnitudes (B, C, F, N).
    torch::Tensor _magnitude(const torch::Tensor& z) const;
    // Mixture (B, C, F, N) and estimate (B, S, 2C or C, F, N) -> complex (B, S, C, F, N).
    // `training` is the network's training-mode flag.
    torch::Tensor _mask(const torch::Tensor& z, const torch::Tensor& m, bool training) const;
    // Magnitudes (B, S, C, F, N), mixture (B, C, F, N) -> complex (B, S, C, F, N),
    // filtered one batch item and demucsWienerChunkFrames frames at a time.
    torch::Tensor _wiener(const torch::Tensor& magnitudes, const torch::Tensor& mixture, int64_t iterations) const;
    // Complex (..., F, N) -> (..., length), aligned sample for sample with _spec's input.
    torch::Tensor _ispec(const torch::Tensor& z, int64_t length, int64_t scaleLevel = 0) const;
    // The input length the network accepts: `length`, or the training length.
    int64_t valid_length(int64_t length) const;
    // The training length in samples.
    int64_t trainingLength() const;
};
}
