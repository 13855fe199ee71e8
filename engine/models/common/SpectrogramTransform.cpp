#include "models/common/SpectrogramTransform.h"

namespace pexora
{
namespace
{
template <typename Maker>
WindowFunction makeWindow(Maker maker)
{
    return [maker](int64_t length, torch::Device device) {
        return maker(length, torch::TensorOptions().dtype(torch::kFloat32).device(device));
    };
}
}

WindowFunction hannWindowFunction()
{
    return makeWindow([](int64_t n, const torch::TensorOptions& o) { return torch::hann_window(n, o); });
}

std::optional<WindowFunction> windowFunctionByName(const std::string& name)
{
    if (name == "hann")
        return hannWindowFunction();
    if (name == "hamming")
        return makeWindow([](int64_t n, const torch::TensorOptions& o) { return torch::hamming_window(n, o); });
    if (name == "blackman")
        return makeWindow([](int64_t n, const torch::TensorOptions& o) { return torch::blackman_window(n, o); });
    if (name == "bartlett")
        return makeWindow([](int64_t n, const torch::TensorOptions& o) { return torch::bartlett_window(n, o); });
    return std::nullopt;
}

torch::Tensor forwardSpectrogram(const torch::Tensor& signal, const SpectrogramOptions& options,
    const torch::Tensor& window)
{
    return torch::stft(signal, options.fftSize, options.hopSize, options.windowLength,
        window.to(signal.dtype()), /*center=*/true, "reflect", options.normalized,
        /*onesided=*/true, /*return_complex=*/true);
}

torch::Tensor inverseSpectrogram(const torch::Tensor& spectrum, const SpectrogramOptions& options,
    const torch::Tensor& window, std::optional<int64_t> length)
{
    c10::optional<int64_t> outLength;
    if (length)
        outLength = *length;
    return torch::istft(spectrum, options.fftSize, options.hopSize, options.windowLength,
        window.to(c10::toRealValueType(spectrum.scalar_type())), /*center=*/true, options.normalized,
        /*onesided=*/true, outLength, /*return_complex=*/false);
}
}
