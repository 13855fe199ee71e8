/*
 * Builds a matrix of filter weights, one row per band and one column per FFT bin, by converting
 * each bin's frequency to Bark and weighing its distance from the band's centre.
 */
#include "models/common/BarkFilterBank.h"

#include <cmath>
#include <stdexcept>

#include "models/common/FrequencyScales.h"

namespace pexora
{
double criticalBandWeight(double bark, double centre)
{
    const double d = bark - centre;
    if (d < -2.5 || d > 1.3)
        return 0.0;
    // At d = -1.5 this gives 10^-2.5, about 0.003; at the upper cut-off, d = 1.3, the falling side
    // gives 0.01.
    if (d < -0.5)
        return std::pow(10.0, 2.5 * (d + 0.5));
    if (d <= 0.5)
        return 1.0;
    return std::pow(10.0, -2.5 * (d - 0.5));
}

torch::Tensor barkFilterBank(int64_t bandCount, int64_t fftSize, double sampleRate, double minHertz, double maxHertz)
{
    if (bandCount < 1 || fftSize < 2 || !(sampleRate > 0) || !(maxHertz > minHertz))
        throw std::invalid_argument("Bark filter bank needs at least one band, an FFT size of at least 2, a positive "
                                    "sample rate and max_hz above min_hz");
    const int64_t bins = fftSize / 2 + 1;
    const double lowBark = hertzToBark(minHertz);
    const double highBark = hertzToBark(maxHertz);
    auto bank = torch::zeros({ bandCount, bins }, torch::kFloat64);
    auto w = bank.accessor<double, 2>();
    for (int64_t b = 0; b < bandCount; ++b)
    {
        // Dividing by bandCount + 1 keeps both ends free: three bands between 0 and 8 Bark centre
        // on 2, 4 and 6.
        const double centre =
            lowBark + (highBark - lowBark) * static_cast<double>(b + 1) / static_cast<double>(bandCount + 1);
        for (int64_t f = 0; f < bins; ++f)
            w[b][f] = criticalBandWeight(
                hertzToBark(static_cast<double>(f) * sampleRate / static_cast<double>(fftSize)), centre);
    }
    return bank;
}
}
