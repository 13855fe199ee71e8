/*
 * Picks a cutoff by stem index, derives the filter from it and runs it over both channels. prepare
 * must come before process, since it decides whether the stem is filtered at all.
 */
#include "processor/chain/StemHighPass.h"

#include <cmath>

double StemHighPass::frequencyFor(int stemIndex) noexcept
{
    switch (stemIndex)
    {
        case 1: return 90.0;
        case 2:
        case 4:
        case 5: return 150.0;
        default: return 0.0;
    }
}

juce::dsp::IIR::Coefficients<float>::Ptr StemHighPass::coefficients(double sampleRate, double frequency)
{
    // The tangent prewarps the cutoff so it lands exactly at the requested frequency, which must
    // lie below half the sample rate.
    const double n = std::tan(juce::MathConstants<double>::pi * frequency / sampleRate);
    const double c = 1.0 / (1.0 + std::sqrt(2.0) * n + n * n);
    return new juce::dsp::IIR::Coefficients<float>((float) c, (float) (-2.0 * c), (float) c, 1.0f,
                                                   (float) (2.0 * c * (n * n - 1.0)),
                                                   (float) (c * (1.0 - std::sqrt(2.0) * n + n * n)));
}

void StemHighPass::prepare(int stemIndex, double sampleRate)
{
    const double frequency = frequencyFor(stemIndex);
    active = frequency > 0.0;
    filter.reset();
    // The temporary coefficient object lives until this statement ends, and setCoefficients copies
    // the five values out of it.
    if (active)
        filter.setCoefficients(coefficients(sampleRate, frequency)->getRawCoefficients());
}

void StemHighPass::process(float* const* channels, int n) noexcept
{
    if (active)
        filter.process(channels[0], channels[1], n);
}
