/*
 * Converts frequencies to and from three perceptual scales with closed formulas, each pair of
 * functions sharing its constants so that one undoes the other.
 */
#include "models/common/FrequencyScales.h"

#include <cmath>

namespace pexora
{
namespace
{
constexpr double pitchReferenceHertz = 440.0;
constexpr double pitchReference = 69.0;
constexpr double stepsPerOctave = 12.0;
constexpr double barkScaleHertz = 600.0;
constexpr double barkScaleFactor = 6.0;
constexpr double erbFactor = 21.4;
constexpr double erbSlope = 0.00437;
}

double hertzToPitch(double hertz)
{
    // 880 Hz gives 69 + 12 = 81; 0 Hz gives minus infinity and a negative frequency NaN.
    return pitchReference + stepsPerOctave * std::log2(hertz / pitchReferenceHertz);
}

double pitchToHertz(double pitch)
{
    return pitchReferenceHertz * std::exp2((pitch - pitchReference) / stepsPerOctave);
}

double hertzToBark(double hertz)
{
    return barkScaleFactor * std::asinh(hertz / barkScaleHertz);
}

double barkToHertz(double bark)
{
    return barkScaleHertz * std::sinh(bark / barkScaleFactor);
}

double hertzToErb(double hertz)
{
    // 1000 Hz gives 21.4 log10(5.37), about 15.6.
    return erbFactor * std::log10(1.0 + erbSlope * hertz);
}

double erbToHertz(double erb)
{
    return (std::pow(10.0, erb / erbFactor) - 1.0) / erbSlope;
}
}
