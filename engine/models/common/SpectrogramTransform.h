#pragma once

#include <torch/torch.h>

#include <functional>
#include <optional>
#include <string>

#include "models/common/NamedOptions.h"

namespace pexora
{
// Makes a window of the given length on a device.
using WindowFunction = std::function<torch::Tensor(int64_t length, torch::Device device)>;

// The tensor library's standard window (periodic Hann).
WindowFunction hannWindowFunction();

// Looks a window function up by name: "hann", "hamming", "blackman",
// "bartlett". Returns nothing for an unknown name.
std::optional<WindowFunction> windowFunctionByName(const std::string& name);

// Looks a window function up by its library name with that function's keyword
// options: "hann_window", "hamming_window" (periodic, alpha, beta),
// "blackman_window", "bartlett_window", "kaiser_window" (periodic, beta); all
// take "periodic". An unknown name or option is an error naming it.
WindowFunction libraryWindowFunction(const std::string& name, const NamedOptions& options);

struct SpectrogramOptions
{
    int64_t fftSize = 2048;
    int64_t hopSize = 512;
    int64_t windowLength = 2048;
    bool normalized = false;
    // Frames centred on their hop positions, the signal padded by half a
    // transform at both ends in `padMode` ("reflect", "constant", "replicate",
    // "circular").
    bool center = true;
    std::string padMode = "reflect";
};

// Checks the pad mode; an unknown one is an error naming it.
void checkPadMode(const std::string& padMode);

// Short-time transform of every row (centred and padded as the options say), one-sided:
// (rows x samples) -> (rows x bins x frames), complex.
torch::Tensor forwardSpectrogram(const torch::Tensor& signal, const SpectrogramOptions& options,
                                 const torch::Tensor& window);

// The same transform frame by frame, (rows x frames x bins), as the
// transform writes it: no transposed copy for callers that read it by frames
// (the training loss). Without gradients to record for `signal`, centred and
// reflect-padded, it is made in pieces of frames on the compute threads (on
// a thread that shares its work, by the step's helpers);
// otherwise it is forwardSpectrogram's result seen transposed.
torch::Tensor forwardSpectrogramFrames(const torch::Tensor& signal, const SpectrogramOptions& options,
                                       const torch::Tensor& window);

// The window as the transform applies it: centred in fftSize samples.
torch::Tensor centredWindow(const torch::Tensor& window, int64_t fftSize);

// Inverse of forwardSpectrogram: (rows x bins x frames) complex -> rows x
// samples, exactly `length` samples when one is given.
torch::Tensor inverseSpectrogram(const torch::Tensor& spectrum, const SpectrogramOptions& options,
                                 const torch::Tensor& window, std::optional<int64_t> length);

// The same through the library's own inverse transform (reference).
torch::Tensor libraryInverseSpectrogram(const torch::Tensor& spectrum, const SpectrogramOptions& options,
                                        const torch::Tensor& window, std::optional<int64_t> length);
}
