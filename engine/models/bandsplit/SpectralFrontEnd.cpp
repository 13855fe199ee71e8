#include "models/bandsplit/SpectralFrontEnd.h"

#include <stdexcept>

namespace pexora
{
namespace
{
[[noreturn]] void refuse(const std::string& what)
{
    throw std::invalid_argument("spectral front end: " + what);
}

const SpectralFrontEndOptions& checked(const SpectralFrontEndOptions& o)
{
    if (o.reserved_size)
        refuse("reserved_size must be absent");
    if (o.fft_size < 2)
        refuse("fft_size must be at least 2");
    if (o.hop_size < 1)
        refuse("hop_size must be positive");
    if (o.window_length && (*o.window_length < 1 || *o.window_length > o.fft_size))
        refuse("window_length must lie between 1 and fft_size");
    if (!o.transform_flag_c)
        refuse("only one-sided spectrograms are supported (band layouts cover fft_size / 2 + 1 bins)");
    checkPadMode(o.transform_mode);
    return o;
}

SpectrogramOptions transformOptions(const SpectralFrontEndOptions& o)
{
    SpectrogramOptions t;
    t.fftSize = o.fft_size;
    t.hopSize = o.hop_size;
    t.windowLength = o.window_length.value_or(o.fft_size);
    t.normalized = o.transform_flag_b;
    t.center = o.transform_flag_a;
    t.padMode = o.transform_mode;
    return t;
}

// Rows of every leading axis folded into one, the transform run, unfolded.
torch::Tensor perRow(const torch::Tensor& x, int64_t trailing,
                     const std::function<torch::Tensor(const torch::Tensor&)>& f)
{
    auto leading = x.sizes().vec();
    leading.resize(x.dim() - trailing);
    auto flat = x.reshape([&] {
        std::vector<int64_t> s { -1 };
        for (int64_t d = x.dim() - trailing; d < x.dim(); ++d)
            s.push_back(x.size(d));
        return s;
    }());
    auto y = f(flat);
    auto shape = leading;
    for (int64_t d = 1; d < y.dim(); ++d)
        shape.push_back(y.size(d));
    return y.reshape(shape);
}
}

SpectrogramTransform::SpectrogramTransform(SpectrogramOptions options_, WindowFunction window_)
    : options(std::move(options_)), window(std::move(window_))
{
}

torch::Tensor SpectrogramTransform::operator()(const torch::Tensor& audio) const
{
    const auto w = window(options.windowLength, audio.device());
    return perRow(audio, 1, [&](const torch::Tensor& rows) { return forwardSpectrogram(rows, options, w); });
}

InverseSpectrogramTransform::InverseSpectrogramTransform(SpectrogramOptions options_, WindowFunction window_)
    : options(std::move(options_)), window(std::move(window_))
{
}

torch::Tensor InverseSpectrogramTransform::operator()(const torch::Tensor& spectrogram, int64_t length) const
{
    const auto w = window(options.windowLength, spectrogram.device());
    return perRow(spectrogram, 2,
                  [&](const torch::Tensor& rows) { return inverseSpectrogram(rows, options, w, length); });
}

SpectralFrontEndBase::SpectralFrontEndBase(const SpectralFrontEndOptions& o)
    : spectrogram_transform(transformOptions(checked(o)),
                            libraryWindowFunction(o.window_name, o.transform_extra.value_or(NamedOptions {}))),
      inverse_spectrogram_transform(transformOptions(o),
                                    libraryWindowFunction(o.window_name, o.transform_extra.value_or(NamedOptions {})))
{
}
}
