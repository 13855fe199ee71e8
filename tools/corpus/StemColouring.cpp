/*
 * Draws a random set of mixing treatments for one drum stem and applies it to the audio.
 * drawStemColouring only picks the numbers, within ranges that depend on the stem; colourStem
 * changes the samples in place and draws nothing, so one drawn colouring can be applied
 * repeatedly. Threshold and saturation are scaled by the peak measured just before each step, and
 * the power measured at the start sets the final gain. This makes the order of steps in colourStem
 * part of the result.
 */
#include "corpus/StemColouring.h"

#include "corpus/Biquad.h"
#include "corpus/StemNames.h"

#include <algorithm>
#include <cmath>

namespace drumcorpus
{
namespace
{
// Spreads the draws evenly over octaves rather than hertz. From 100 to 800, a draw of 0.5 gives
// about 283, the middle of the three octaves, not 450. Both bounds must be above zero.
double logUniform(CorpusRandom& random, double low, double high)
{
    return low * std::pow(high / low, random.uniform());
}

// Both channels in one loop: their two recursions run side by side.
void filterChannels(StereoAudio& audio, const Biquad& prototype)
{
    // Each channel needs its own copy, because a filter remembers earlier samples and sharing one
    // would mix left into right.
    Biquad left = prototype, right = prototype;
    for (std::size_t i = 0; i < audio.frames(); ++i)
    {
        audio.left[i] = (float) left(audio.left[i]);
        audio.right[i] = (float) right(audio.right[i]);
    }
}
}

namespace
{
// A sum over all frames, not a mean: enough for colourStem, which only compares two sums over the
// same number of frames. Double precision keeps small samples from being lost in a long sum.
double powerOf(const StereoAudio& audio)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < audio.frames(); ++i)
        sum += (double) audio.left[i] * audio.left[i] + (double) audio.right[i] * audio.right[i];
    return sum;
}
}

float peakOf(const StereoAudio& audio)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < audio.frames(); ++i)
        peak = std::max({ peak, std::abs(audio.left[i]), std::abs(audio.right[i]) });
    return peak;
}

// Each draw moves the generator on, so adding, removing or reordering draws changes this colouring
// and those drawn after it. The draws inside braces run from left to right, as the language
// guarantees for braced lists.
StemColouring drawStemColouring(CorpusRandom& random, int stem)
{
    StemColouring colouring;
    const bool cymbal = stem == hh || stem == ride || stem == crash;
    // A treatment that is not drawn keeps its default, which colourStem takes as off.
    if (random.chance(0.5))
        colouring.highPassHz = cymbal ? logUniform(random, 100.0, 800.0) : logUniform(random, 25.0, 150.0);
    // Cymbals from dark (a low-pass as low as 1.5 kHz: old, dull or far-miked
    // metal) to as bright as recorded, so brightness does not name the stem.
    if (random.chance(cymbal ? 0.5 : 0.25))
        colouring.lowPassHz = cymbal ? logUniform(random, 1500.0, 18000.0) : logUniform(random, 5000.0, 18000.0);
    if (random.chance(0.5))
        colouring.lowShelf = StemColouring::Band { logUniform(random, 60.0, 300.0), 0.7071, random.uniform(-8.0, 6.0) };
    if (random.chance(0.5))
        colouring.highShelf =
            StemColouring::Band { logUniform(random, 3000.0, 12000.0), 0.7071, random.uniform(-9.0, 6.0) };
    const int bells = random.index(4);
    for (int b = 0; b < bells; ++b)
        colouring.bells.push_back(
            { logUniform(random, 80.0, 12000.0), logUniform(random, 0.5, 4.0), random.uniform(-9.0, 7.0) });
    // The threshold is drawn as 3 to 24 dB below the stem's peak; colourStem turns it into an
    // absolute level.
    if (random.chance(0.5))
        colouring.compression = CompressorSettings { -random.uniform(3.0, 24.0), random.uniform(1.5, 8.0),
                                                     logUniform(random, 0.0005, 0.03), logUniform(random, 0.03, 0.4) };
    if (random.chance(0.3))
        colouring.drive = random.uniform(0.5, 3.0);
    // Kick and snare stay where the kit put them, in the middle: a mix may
    // narrow them, but pans and widens only what sits around them.
    const bool centred = stem == kick || stem == snare;
    // Width 0 folds the stem to mono and 1 leaves it as it is, so a limit of 1.0 can only narrow.
    if (random.chance(0.5))
        colouring.width = random.uniform(0.0, centred ? 1.0 : 1.5);
    // Drawn for centred stems too and then discarded, so the generator advances by the same amount
    // here for every stem.
    const double pan = random.uniform(-0.4, 0.4);
    colouring.pan = centred ? 0.0 : pan;
    return colouring;
}

void colourStem(StereoAudio& stem, const StemColouring& colouring)
{
    // Silent or empty audio leaves here, before its peak or power is used as a divisor.
    const float inputPeak = peakOf(stem);
    if (inputPeak <= 0.0f)
        return;
    // Has to be taken before the first filter, as everything below works in place.
    const double inputPower = powerOf(stem);
    if (colouring.highPassHz > 0.0)
        filterChannels(stem, Biquad(Biquad::highPass, colouring.highPassHz, 0.7071));
    if (colouring.lowShelf)
        filterChannels(
            stem, Biquad(Biquad::lowShelf, colouring.lowShelf->hz, colouring.lowShelf->q, colouring.lowShelf->gainDb));
    for (const auto& band : colouring.bells)
        filterChannels(stem, Biquad(Biquad::bell, band.hz, band.q, band.gainDb));
    if (colouring.highShelf)
        filterChannels(stem, Biquad(Biquad::highShelf, colouring.highShelf->hz, colouring.highShelf->q,
                                    colouring.highShelf->gainDb));
    if (colouring.compression)
    {
        // Works on a copy, since the colouring is const and its threshold is relative. The peak is
        // taken after EQ: at a peak of 0.5, about -6 dB, a threshold of -12 becomes about -18 dB.
        // The tiny lower bound keeps the logarithm finite.
        auto settings = *colouring.compression;
        settings.thresholdDb += 20.0 * std::log10((double) std::max(peakOf(stem), 1e-12f));
        applyGain(stem, compressorGain(stem, settings));
    }
    if (colouring.drive > 0.0)
    {
        const double peak = std::max(peakOf(stem), 1e-12f);
        // Scaled so that a sample at the peak stays at the peak while quieter ones rise: with
        // drive 2, a sample at half the peak comes out at about 0.79 of it.
        const double scale = peak / std::tanh(colouring.drive);
        for (auto* channel : { &stem.left, &stem.right })
            for (auto& x : *channel)
                x = (float) (scale * std::tanh(colouring.drive * x / peak));
    }
    // Comes after the saturation so that it also dulls the overtones the tanh adds.
    if (colouring.lowPassHz > 0.0)
        filterChannels(stem, Biquad(Biquad::lowPass, colouring.lowPassHz, 0.7071));
    // Maps pan -1..1 to an angle from 0 to a quarter turn. The factor sqrt(2) makes both gains 1
    // in the centre; at pan 0.4 they are about 0.64 and 1.26, and their squares still add up to 2.
    const double theta = (colouring.pan + 1.0) * 0.25 * 3.141592653589793;
    const auto left = (float) (std::cos(theta) * std::sqrt(2.0));
    const auto right = (float) (std::sin(theta) * std::sqrt(2.0));
    const auto side = (float) colouring.width;
    for (std::size_t i = 0; i < stem.frames(); ++i)
    {
        // Splits the frame into what the channels share and how they differ. Left 0.8 and right
        // 0.2 give 0.5 and 0.5 at width 0, 0.95 and 0.05 at width 1.5, before panning.
        const float mid = 0.5f * (stem.left[i] + stem.right[i]);
        const float difference = 0.5f * side * (stem.left[i] - stem.right[i]);
        stem.left[i] = left * (mid + difference);
        stem.right[i] = right * (mid - difference);
    }
    // Make-up gain: compression takes more off peaky drums than off ringing
    // cymbals, so without it the cymbals would rise against the drums.
    const double power = powerOf(stem);
    // The power can be zero even for audible input: opposite channels cancel out at width 0. The
    // stem then stays silent instead of being divided by zero.
    if (power > 0.0)
    {
        // Power grows with the square of the gain, hence the root: a stem left with a quarter of
        // its power is doubled. Peaks may end up higher than they came in.
        const auto makeUp = (float) std::sqrt(inputPower / power);
        for (std::size_t i = 0; i < stem.frames(); ++i)
        {
            stem.left[i] *= makeUp;
            stem.right[i] *= makeUp;
        }
    }
}
}
