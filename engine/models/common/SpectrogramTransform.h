#pragma once

#include <torch/torch.h>

#include <functional>
#include <optional>
#include <string>

namespace pexora
{
// Makes a window of the given length on a device.
using WindowFunction = std::function<torch::Tensor(int64_t length, torch::Device device)>;

// The tensor library's standard window (periodic Hann).
WindowFunction hannWindowFunction();

// Looks a window function up by name: "hann", "hamming", "blackman",
// "bartlett". Returns nothing for an unknown name.
std::optional<WindowFunction> windowFunctionByName(const std::string& name);

struct SpectrogramOptions
{
    int64_t fftSize = 2048;
    int64_t hopSize = 512;
    int64_t windowLength = 2048;
    bool normalized = false;
};

// Centred, reflect-padded, one-sided short-time transform of every row:
// (rows x samples) -> (rows x bins x frames), complex.
torch::Tensor forwardSpectrogram(const torch::Tensor& signal, const SpectrogramOptions& options,
    const torch::Tensor& window);

// Inverse of forwardSpectrogram: (rows x bins x frames) complex -> rows x
// samples, exactly `length` samples when one is given.
torch::Tensor inverseSpectrogram(const torch::Tensor& spectrum, const SpectrogramOptions& options,
    const torch::Tensor& window, std::optional<int64_t> length);

// The same through the library's own inverse transform (reference).
torch::Tensor libraryInverseSpectrogram(const torch::Tensor& spectrum, const SpectrogramOptions& options,
    const torch::Tensor& window, std::optional<int64_t> length);
}
