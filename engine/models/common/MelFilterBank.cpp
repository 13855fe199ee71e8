/*
 * Builds a matrix of triangular filters whose edges are evenly spaced in mel. The shorter overload
 * turns an FFT size into a bin count and the full range up to Nyquist, then calls the longer one,
 * which checks the arguments and computes the weights from the two scale conversions.
 */
#include "models/common/MelFilterBank.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace pexora
{
namespace
{
constexpr double linearStep = 200.0 / 3.0;
constexpr double logStartHertz = 1000.0;
// 1000 / (200 / 3) = 15, the mel value where the linear and logarithmic parts meet.
constexpr double logStartMel = logStartHertz / linearStep;
// 27 mel steps multiply the frequency by 6.4, so 6400 Hz is at mel 15 + 27 = 42.
const double logStep = std::log(6.4) / 27.0;
}

double hertzToMel(double hertz)
{
    if (hertz < logStartHertz)
        return hertz / linearStep;
    return logStartMel + std::log(hertz / logStartHertz) / logStep;
}

double melToHertz(double mel)
{
    if (mel < logStartMel)
        return mel * linearStep;
    return logStartHertz * std::exp(logStep * (mel - logStartMel));
}

torch::Tensor melFilterBank(double sampleRate, int64_t fftSize, int64_t bandCount)
{
    if (fftSize < 2)
        throw std::invalid_argument("mel filter bank needs an FFT size of at least 2");
    return melFilterBank(sampleRate, bandCount, 0.0, sampleRate / 2.0, fftSize / 2 + 1);
}

torch::Tensor melFilterBank(double sampleRate, int64_t bandCount, double minHertz, double maxHertz, int64_t bins)
{
    // The negated comparisons also refuse NaN. Two bins are the least that keep the division by
    // bins - 1 below from being by zero.
    if (!(sampleRate > 0) || bins < 2 || bandCount < 1 || !(maxHertz > minHertz) || minHertz < 0)
        throw std::invalid_argument(
            "mel filter bank needs a positive sample rate, at least two bins, at least one band "
            "and 0 <= min_hz < max_hz");
    const double nyquist = sampleRate / 2.0;

    std::vector<double> binHertz(bins);
    for (int64_t f = 0; f < bins; ++f)
        binHertz[f] = nyquist * static_cast<double>(f) / static_cast<double>(bins - 1);

    // bandCount + 2 edges evenly spaced in mel.
    const double melLow = hertzToMel(minHertz);
    const double melHigh = hertzToMel(maxHertz);
    // Band b rises from edge b to b + 1 and falls to b + 2, so neighbouring bands overlap and two
    // extra edges are needed.
    std::vector<double> edges(bandCount + 2);
    for (int64_t i = 0; i < bandCount + 2; ++i)
        edges[i] =
            melToHertz(melLow + (melHigh - melLow) * static_cast<double>(i) / static_cast<double>(bandCount + 1));

    auto weights = torch::zeros({ bandCount, bins }, torch::kFloat64);
    auto w = weights.accessor<double, 2>();
    for (int64_t b = 0; b < bandCount; ++b)
    {
        const double lowWidth = edges[b + 1] - edges[b];
        const double highWidth = edges[b + 2] - edges[b + 1];
        // A triangle of this height over its base has area 1.
        const double norm = 2.0 / (edges[b + 2] - edges[b]);
        for (int64_t f = 0; f < bins; ++f)
        {
            const double rising = (binHertz[f] - edges[b]) / lowWidth;
            const double falling = (edges[b + 2] - binHertz[f]) / highWidth;
            // With edges 100, 200 and 400 Hz, a bin at 150 Hz has rising 0.5 and falling 1.25, so
            // its weight is 0.5 * 2 / 300. Outside the band one slope is negative and the weight
            // becomes 0.
            w[b][f] = std::max(0.0, std::min(rising, falling)) * norm;
        }
    }
    return weights;
}
}
