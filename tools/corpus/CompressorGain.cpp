/*
 * Derives a gain envelope from a stereo signal and multiplies it in as a separate step, so an
 * envelope can be computed from one signal and applied to another of equal length.
 */
#include "corpus/CompressorGain.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace drumcorpus
{
namespace
{
double smoothing(double seconds)
{
    // One-pole coefficient per frame: at 0.1 s, a step's remaining distance falls to 37% after
    // 4410 frames. The floor avoids dividing by zero.
    return std::exp(-1.0 / (std::max(seconds, 1e-5) * corpusSampleRate));
}
}

std::vector<float> compressorGain(const StereoAudio& audio, const CompressorSettings& settings)
{
    const double rms = smoothing(0.01);
    const double attack = smoothing(settings.attackSeconds);
    const double release = smoothing(settings.releaseSeconds);
    // A ratio of 4 gives 0.75, so 12 dB above the threshold asks for 9 dB of reduction, a gain of
    // about 0.355. Ratios below 1 count as 1.
    const double slope = 1.0 - 1.0 / std::max(settings.ratio, 1.0);
    std::vector<float> gain(audio.frames(), 1.0f);
    double power = 0.0;
    double reductionDb = 0.0;
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        const double l = audio.left[i], r = audio.right[i];
        power = rms * power + (1.0 - rms) * 0.5 * (l * l + r * r);
        // The small term keeps silence at -200 dB instead of the logarithm of zero.
        const double levelDb = 10.0 * std::log10(power + 1e-20);
        const double target = std::max(0.0, levelDb - settings.thresholdDb) * slope;
        const double coefficient = target > reductionDb ? attack : release;
        reductionDb = coefficient * reductionDb + (1.0 - coefficient) * target;
        gain[i] = (float) std::pow(10.0, -reductionDb / 20.0);
    }
    return gain;
}

void applyGain(StereoAudio& audio, const std::vector<float>& gain)
{
    if (gain.size() != audio.frames())
        throw std::invalid_argument("a gain envelope of another length than its audio");
    for (std::size_t i = 0; i < gain.size(); ++i)
    {
        audio.left[i] *= gain[i];
        audio.right[i] *= gain[i];
    }
}
}
