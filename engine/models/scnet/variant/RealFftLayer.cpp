/*
 * Converts between time frames and an interleaved real and imaginary spectrum along axis 2, in a
 * direction fixed at construction.
 */
#include "models/scnet/variant/RealFftLayer.h"

#include <stdexcept>

#include "models/scnet/FeatureMapAxes.h"

namespace pexora
{
RealFftLayer::RealFftLayer(bool inverse_) : inverse(inverse_) {}

torch::Tensor RealFftLayer::forward(const torch::Tensor& input, int64_t n)
{
    const auto type = input.scalar_type();
    requireFourAxes(input, "RealFftLayer", "(batch, bands, time, channels)");
    const auto b = input.size(0), f = input.size(1), t = input.size(2), c = input.size(3);
    auto x = input.to(torch::kFloat32);
    if (inverse)
    {
        if (c % 2 != 0)
            throw std::invalid_argument("RealFftLayer: an interleaved spectrum needs an even channel count, got "
                                        + std::to_string(c));
        // view_as_complex needs a last axis of size 2, so each pair of neighbouring channels is
        // split off first.
        auto z = torch::view_as_complex(x.reshape({ b, f, t, c / 2, 2 }).contiguous());
        // n settles the length, since T / 2 + 1 bins fit both an even and an odd frame count.
        x = torch::fft::irfft(z, n, 2);
    }
    else
    {
        // The forward direction transforms the full time axis and ignores n.
        auto z = torch::fft::rfft(x, c10::nullopt, 2);
        x = torch::view_as_real(z).reshape({ b, f, t / 2 + 1, c * 2 });
    }
    return x.to(type);
}

std::string RealFftLayer::extra_repr() const
{
    return std::string("inverse=") + (inverse ? "True" : "False");
}

void RealFftLayer::pretty_print(std::ostream& stream) const
{
    stream << "RealFftLayer(" << extra_repr() << ")";
}
}
