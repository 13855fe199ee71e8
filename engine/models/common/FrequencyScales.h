#pragma once

namespace pexora
{
// Psychoacoustic and musical frequency scales and their inverses, in double
// precision.

// Logarithmic pitch: MIDI note numbers, 69 at 440 Hz, 12 per octave.
double hertzToPitch(double hertz);
double pitchToHertz(double pitch);

// Bark scale, 6 asinh(f / 600).
double hertzToBark(double hertz);
double barkToHertz(double bark);

// ERB-number scale, 21.4 log10(1 + 0.00437 f).
double hertzToErb(double hertz);
double erbToHertz(double erb);
}
