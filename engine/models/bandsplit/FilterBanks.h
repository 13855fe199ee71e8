#pragma once

#include <torch/torch.h>

#include <functional>

namespace pexora
{
// Filter-bank matrices for band layouts: band_count rows, bin_count columns
// (bin j at j x sample_rate / fft_size Hz), non-negative, double precision. A
// zero entry means the bin is not in the band.
using FilterBankFunction = std::function<torch::Tensor(int64_t band_count, int64_t sample_rate, double min_hz,
                                                       double max_hz, int64_t bin_count)>;

// Triangular mel filters; band 0 always holds bin 0.
torch::Tensor mel_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz, int64_t bin_count);

// Rectangular bands around centres evenly spaced in pitch from the first bin
// above 0 Hz to max_hz (0 meaning the Nyquist frequency), extended to bin 0 and
// to the last bin. min_hz has no effect.
torch::Tensor musical_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz,
                                 int64_t bin_count);

// Critical-band (Bark) filters, no end extension.
torch::Tensor bark_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz, int64_t bin_count);

// Triangular filters evenly spaced on the Bark scale; the first band reaches down to bin 0.
torch::Tensor triangular_bark_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz,
                                         int64_t bin_count);

// The Bark filters with their weak outer parts (below miniBarkThreshold) cut away.
torch::Tensor minibark_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz,
                                  int64_t bin_count);
inline constexpr double miniBarkThreshold = 0.1;

// Triangular filters evenly spaced on the ERB-number scale; the first band reaches down to bin 0.
torch::Tensor erb_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz, int64_t bin_count);
}
