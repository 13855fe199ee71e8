#pragma once

#include <torch/torch.h>

#include <optional>
#include <string>

#include "models/common/NamedOptions.h"
#include "models/common/SpectrogramTransform.h"

namespace pexora
{
struct SpectralFrontEndOptions
{
    int64_t fft_size = 2048;
    std::optional<int64_t> window_length; // absent: fft_size
    int64_t hop_size = 512;
    std::string window_name = "hann_window";
    std::optional<NamedOptions> transform_extra; // the window function's options
    std::optional<int64_t> reserved_size;        // must stay absent
    bool transform_flag_a = true;                // frames centred, signal padded
    bool transform_flag_b = false;               // normalised transform
    std::string transform_mode = "reflect";      // padding mode
    bool transform_flag_c = true;                // one-sided spectrum (the only form band layouts fit)
};

// The forward spectrogram transform of a band-split model: audio
// (batch x channels x samples) -> complex spectrogram (batch x channels x bins x frames).
// Holds no tensors: the window is made per call on the input's device.
class SpectrogramTransform
{
public:
    SpectrogramTransform(SpectrogramOptions options, WindowFunction window);
    torch::Tensor operator()(const torch::Tensor& audio) const;
    const SpectrogramOptions options;

private:
    WindowFunction window;
};

// Its inverse: (complex spectrogram, length) -> batch x channels x length.
class InverseSpectrogramTransform
{
public:
    InverseSpectrogramTransform(SpectrogramOptions options, WindowFunction window);
    torch::Tensor operator()(const torch::Tensor& spectrogram, int64_t length) const;
    const SpectrogramOptions options;

private:
    WindowFunction window;
};

// The pair of transforms band-split models go from audio to spectrogram and
// back with, built from ten named options sharing every setting.
class SpectralFrontEndBase
{
public:
    // Bad sizes, an unknown window, window option or padding mode, a
    // reserved_size or a two-sided spectrum are refused, naming the option.
    explicit SpectralFrontEndBase(const SpectralFrontEndOptions& options = {});

    const SpectrogramTransform spectrogram_transform;
    const InverseSpectrogramTransform inverse_spectrogram_transform;
};
}
