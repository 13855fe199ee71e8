/*
 * Wraps the shared forward and inverse transforms for tensors with any leading axes, and pads
 * signals at their ends. Both directions flatten the leading axes into rows and use a Hann window
 * of the full transform size with the same normalisation, so they must be changed together.
 */
#include "models/demucs/DemucsSpectrogram.h"

#include "models/common/SpectrogramTransform.h"

#include <algorithm>

namespace pexora
{
torch::Tensor padReflectThenZeros(const torch::Tensor& x, int64_t before, int64_t after)
{
    const auto length = x.size(-1);
    // Reflection can supply at most length - 1 samples, and zeros fill the rest. For samples a, b,
    // c and before = 5, the front becomes 0, 0, 0, c, b. An empty input is padded with zeros only.
    const auto reflectBefore = std::min(before, std::max<int64_t>(length - 1, 0));
    const auto reflectAfter = std::min(after, std::max<int64_t>(length - 1, 0));
    auto y = x;
    if (reflectBefore > 0 || reflectAfter > 0)
    {
        // The library's reflect padding wants a batch axis in front of the samples.
        auto rows = x.reshape({ -1, 1, length });
        rows = torch::reflection_pad1d(rows, { reflectBefore, reflectAfter });
        auto shape = x.sizes().vec();
        shape.back() = rows.size(-1);
        y = rows.reshape(shape);
    }
    return torch::constant_pad_nd(y, { before - reflectBefore, after - reflectAfter });
}

namespace
{
torch::Tensor hann(int64_t n, const torch::Tensor& like)
{
    // The inverse passes a complex tensor, so its type is mapped to the matching real one for the
    // window.
    return torch::hann_window(
        n, torch::TensorOptions().dtype(c10::toRealValueType(like.scalar_type())).device(like.device()));
}
}

torch::Tensor demucsSpectrogram(const torch::Tensor& x, int64_t fftSize, int64_t hop)
{
    auto shape = x.sizes().vec();
    const auto rows = x.reshape({ -1, x.size(-1) });
    // Normalised so that magnitudes do not grow with the transform size.
    const auto z = forwardSpectrogram(rows, { fftSize, hop, fftSize, /*normalized=*/true }, hann(fftSize, x));
    shape.back() = z.size(-2);
    shape.push_back(z.size(-1));
    return z.reshape(shape);
}

torch::Tensor demucsInverseSpectrogram(const torch::Tensor& z, int64_t hop, int64_t length)
{
    const auto bins = z.size(-2);
    // Holds for an even transform with its highest bin present: 2049 bins give 4096. This is why
    // _ispec restores the cut bin first.
    const auto fftSize = 2 * (bins - 1);
    const auto rows = z.reshape({ -1, bins, z.size(-1) });
    const auto x = inverseSpectrogram(rows, { fftSize, hop, fftSize, /*normalized=*/true }, hann(fftSize, z), length);
    auto shape = z.sizes().vec();
    shape.pop_back();
    shape.back() = x.size(-1);
    return x.reshape(shape);
}
}
