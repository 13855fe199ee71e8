/*
 * Filters a signal one sample at a time with a second-order recursive section. The constructors
 * turn a frequency, a q and, for bells and shelves, a gain into coefficients divided by a0; the
 * call operator then needs only those and two state values. An object remembers the signal it has
 * seen, so each channel needs its own, fed in order.
 */
#pragma once

#include "corpus/StereoAudio.h"

#include <algorithm>
#include <cmath>

namespace drumcorpus
{
// Biquad from the RBJ audio-EQ cookbook, at the corpus rate; the band-pass
// peaks at 0 dB.
class Biquad
{
public:
    enum Kind
    {
        lowPass,
        highPass,
        bandPass
    };
    enum GainKind
    {
        bell,
        lowShelf,
        highShelf
    };
    // A bell (gainDb at frequency) or a shelf (gainDb below or above it).
    Biquad(GainKind kind, double frequency, double q, double gainDb)
    {
        constexpr double twoPi = 6.283185307179586;
        constexpr double rate = corpusSampleRate;
        // The cap (19845 Hz at 44.1 kHz) keeps w below pi, where the sine and with it alpha would
        // reach zero. Nothing limits the frequency from below, and q must not be zero.
        const double w = twoPi * std::min(frequency, 0.45 * rate) / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        // Divided by 40 rather than 20 because the peak or shelf gain comes out as A squared: 20
        // dB gives A = 3.162 and a gain of 10. At 0 dB A is 1, numerator and denominator match,
        // and the signal passes unchanged.
        const double A = std::pow(10.0, gainDb / 40.0);
        const double root = 2.0 * std::sqrt(A) * alpha;
        double a0 = 1.0;
        switch (kind)
        {
            case bell:
                b0 = 1.0 + alpha * A;
                b1 = -2.0 * c;
                b2 = 1.0 - alpha * A;
                a0 = 1.0 + alpha / A;
                a1 = -2.0 * c;
                a2 = 1.0 - alpha / A;
                break;
            case lowShelf:
                b0 = A * ((A + 1.0) - (A - 1.0) * c + root);
                b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
                b2 = A * ((A + 1.0) - (A - 1.0) * c - root);
                a0 = (A + 1.0) + (A - 1.0) * c + root;
                a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
                a2 = (A + 1.0) + (A - 1.0) * c - root;
                break;
            // The low shelf with the signs of the cosine terms mirrored, so the gain is 1 at 0 Hz
            // and A squared at half the rate.
            case highShelf:
                b0 = A * ((A + 1.0) + (A - 1.0) * c + root);
                b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
                b2 = A * ((A + 1.0) + (A - 1.0) * c - root);
                a0 = (A + 1.0) - (A - 1.0) * c + root;
                a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
                a2 = (A + 1.0) - (A - 1.0) * c - root;
                break;
        }
        // The recursion in operator() assumes a leading denominator coefficient of 1.
        b0 /= a0;
        b1 /= a0;
        b2 /= a0;
        a1 /= a0;
        a2 /= a0;
    }
    Biquad(Kind kind, double frequency, double q)
    {
        constexpr double twoPi = 6.283185307179586;
        constexpr double rate = corpusSampleRate;
        const double w = twoPi * std::min(frequency, 0.45 * rate) / rate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        switch (kind)
        {
            case lowPass:
                b0 = b2 = (1.0 - c) / 2.0 / a0;
                b1 = (1.0 - c) / a0;
                break;
            case highPass:
                b0 = b2 = (1.0 + c) / 2.0 / a0;
                b1 = -(1.0 + c) / a0;
                break;
            case bandPass:
                b0 = alpha / a0;
                b1 = 0.0;
                b2 = -alpha / a0;
                break;
        }
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x)
    {
        // Transposed direct form II. z1 must be updated before z2, since it takes the z2 left by
        // the previous sample.
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

private:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;
};
}
