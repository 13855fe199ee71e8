/*
 * Builds a drum kit out of oscillators, filtered noise and decaying envelopes, with parameters
 * drawn from a random stream seeded by the kit's seed and index. synthKit decides which
 * instruments exist and calls one generator per instrument; the generator renders a mono Sound at
 * whatever level falls out. makeInstrument then trims that sound, scales it to a common peak and
 * derives three stereo velocity layers, which synthKit files under the instrument's stem. The
 * generators, the noise and makeInstrument advance the same stream, so adding, removing or moving
 * a draw changes what is drawn after it.
 */
#include "corpus/SynthKit.h"

#include "corpus/Biquad.h"
#include "corpus/CorpusRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace drumcorpus
{
namespace
{
constexpr double rate = corpusSampleRate;
constexpr double twoPi = 6.283185307179586;

using Mono = std::vector<float>;

// Decay times are the time an envelope takes to fall 60 dB; a sound ends
// there (or where its stem cuts it): a corpus holds hundreds of these kits
// in memory.
double decayFactor(double seconds)
{
    // A per-sample multiplier: after seconds * rate multiplications the product is 10^-3, which is
    // -60 dB. For 0.1 s that is 4410 samples and a factor of about 0.99844.
    return std::pow(10.0, -3.0 / (seconds * rate));
}

// Only the buffer length is capped. Callers store the uncapped decay in Sound, so a capped sound
// keeps its own rate of decay and is brought to zero by fadeOut in makeInstrument.
std::size_t framesFor(double seconds, int stem)
{
    return (std::size_t)(std::min(seconds, maxSampleSeconds(stem)) * rate);
}

// Advances the shared stream once per sample, so the length of a noisy sound also affects the
// draws that follow it.
double white(CorpusRandom& random)
{
    return random.uniform(-1.0, 1.0);
}

// Log-uniform, for frequencies.
double logUniform(CorpusRandom& random, double low, double high)
{
    // Equal ratios are equally likely: a draw of 0.5 between 300 and 1200 gives 600, not 750. Both
    // limits must be above zero.
    return low * std::pow(high / low, random.uniform());
}

// Its two weights, 1 - a and a, add up to 1, so starting from zero the output can't exceed the
// largest input magnitude so far. makeInstrument relies on this when it filters softer layers
// without measuring their peak again. It carries state, so each signal needs a fresh one.
class OnePoleLowPass
{
public:
    explicit OnePoleLowPass(double cutoff) : a(std::exp(-twoPi * cutoff / rate)) {}
    double operator()(double x)
    {
        z = (1.0 - a) * x + a * z;
        return z;
    }

private:
    double a;
    double z = 0.0;
};

// A mono sound and its main decay, which softer layers shorten.
struct Sound
{
    Mono samples;
    // In seconds, and not the buffer's length: an attack or a late last burst makes the buffer
    // longer, and the stem's cap or the trimming in makeInstrument makes it shorter.
    double decay = 0.1;
};

// Frequency in Hz, amplitude at the start, and decay as the seconds to fall 60 dB.
struct Partial
{
    double frequency;
    double amplitude;
    double decay;
};

// Sum of decaying sine partials, each a damped rotating phasor: cheap enough
// for the hundred partials of a crash. Partials run side by side (the
// longest first, each until it is 60 dB down) so their recurrences overlap.
void addPartials(Mono& out, std::vector<Partial> partials, CorpusRandom& random)
{
    // With the longest first, the partials still sounding are always the first `active` entries,
    // so ending one only lowers a count. Phases are drawn after this sort and so go to partials in
    // sorted order.
    std::sort(partials.begin(), partials.end(), [](const Partial& a, const Partial& b) { return a.decay > b.decay; });
    const std::size_t count = partials.size();
    std::vector<double> re(count), im(count), c(count), s(count);
    std::vector<std::size_t> ends(count);
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto& p = partials[k];
        const double w = twoPi * p.frequency / rate;
        const double damp = decayFactor(p.decay);
        // c and s form one complex multiplier that both turns the phasor by one sample's angle and
        // shrinks it by the damping. The loop below then needs no sine or exponential per sample.
        c[k] = std::cos(w) * damp;
        s[k] = std::sin(w) * damp;
        const double phase = random.uniform(0.0, twoPi);
        re[k] = std::cos(phase) * p.amplitude;
        im[k] = std::sin(phase) * p.amplitude;
        ends[k] = std::min(out.size(), (std::size_t)(p.decay * rate));
    }
    std::size_t active = count;
    for (std::size_t n = 0; n < out.size() && active > 0; ++n)
    {
        // The last active partial is the next to end. With decays of 0.3, 0.2 and 0.1 s, the third
        // drops out near frame 4410, the second near 8820 and the first near 13230. It is a loop
        // because several can end on the same frame.
        while (active > 0 && ends[active - 1] <= n)
            --active;
        double sum = 0.0;
        for (std::size_t k = 0; k < active; ++k)
        {
            // The imaginary part is the sine output. It is read before the rotation, so the first
            // sample is sin(phase) times the amplitude.
            sum += im[k];
            // The new real part waits in r because the next line still needs the old one.
            const double r = re[k] * c[k] - im[k] * s[k];
            im[k] = re[k] * s[k] + im[k] * c[k];
            re[k] = r;
        }
        // Adds to what is there, so partials can be laid over an existing sound.
        out[n] += (float) sum;
    }
}

// Inharmonic partials spread log-uniformly over a band.
std::vector<Partial> drawPartials(CorpusRandom& random, int count, double low, double high, double decay,
                                  double minAmplitude)
{
    // Each partial gets 30 to 100 % of the given decay, so none outlasts the decay its caller
    // passes in.
    std::vector<Partial> partials;
    for (int i = 0; i < count; ++i)
        partials.push_back(
            { logUniform(random, low, high), random.uniform(minAmplitude, 1.0), decay * random.uniform(0.3, 1.0) });
    return partials;
}

// A short bright noise burst: the stick on a cymbal, the beater on a head.
void addBurst(Mono& out, CorpusRandom& random, Biquad filter, double seconds, double level)
{
    // Clipped to the buffer, so a burst longer than the sound is cut. With zero frames the loop
    // doesn't run and the division by `frames` is never reached. The filter comes by value, so its
    // state starts as the caller passed it and ends with the burst.
    const auto frames = std::min(out.size(), (std::size_t)(seconds * rate));
    for (std::size_t n = 0; n < frames; ++n)
        out[n] += (float) (level * 2.0 * filter(white(random)) * (1.0 - (double) n / (double) frames));
}

// A sine whose pitch falls exponentially from `start` to `end`, with a filtered noise click on top
// and, in some kits, saturation. With 200 Hz falling to 50 Hz and a sweep of 0.03 s, the pitch at
// 0.03 s is 50 + 150 * e^-3, about 57.5 Hz.
Sound kickSound(CorpusRandom& random)
{
    const double start = random.uniform(80.0, 250.0);
    const double end = random.uniform(35.0, 70.0);
    const double sweep = random.uniform(0.01, 0.06);
    const double decay = random.uniform(0.1, 0.6);
    const double clickSeconds = random.uniform(0.001, 0.005);
    const double clickLevel = random.uniform(0.05, 0.6);
    Biquad click(Biquad::bandPass, random.uniform(1500.0, 6000.0), 0.8);
    const double drive = random.chance(0.4) ? random.uniform(1.5, 5.0) : 0.0;

    Sound sound { Mono(framesFor(decay, kick)), decay };
    const double damp = decayFactor(decay);
    // The phase is summed sample by sample because the frequency keeps changing; multiplying the
    // current frequency by t would give a different pitch curve.
    double phase = 0.0, envelope = 1.0;
    for (std::size_t n = 0; n < sound.samples.size(); ++n)
    {
        const double t = (double) n / rate;
        // The pitch falls most of the way within `sweep`.
        phase += twoPi * (end + (start - end) * std::exp(-3.0 * t / sweep)) / rate;
        double x = std::sin(phase) * envelope;
        envelope *= damp;
        // The click fades linearly to zero at clickSeconds, so it stops without a step. Noise is
        // drawn only while it lasts.
        if (t < clickSeconds)
            x += clickLevel * 2.0 * click(white(random)) * (1.0 - t / clickSeconds);
        // Dividing by tanh(drive) maps an input of 1 back to 1. Quiet input is raised instead: at
        // a drive of 3 by about 3 times, so the tail sounds fuller and longer. A drive of 0 means
        // none, and the test also avoids 0 / 0.
        if (drive > 0.0)
            x = std::tanh(drive * x) / std::tanh(drive);
        sound.samples[n] = (float) x;
    }
    return sound;
}

// One or two sine tones and band-passed noise, each with its own envelope, mixed by noiseShare: at
// 0.25 the tones get 0.75 of the mix.
Sound snareSound(CorpusRandom& random)
{
    std::vector<double> tones((std::size_t)(1 + random.index(2)));
    for (auto& f : tones)
        f = random.uniform(150.0, 330.0);
    const double toneDecay = random.uniform(0.04, 0.15);
    Biquad band(Biquad::bandPass, random.uniform(1000.0, 6000.0), random.uniform(0.5, 1.2));
    const double noiseDecay = random.uniform(0.1, 0.35);
    const double noiseShare = random.uniform(0.25, 0.85);

    // Length and main decay follow the noise. A tone drawn longer, say 0.15 s against 0.1 s of
    // noise, ends with the buffer.
    Sound sound { Mono(framesFor(noiseDecay, snare)), noiseDecay };
    const double toneDamp = decayFactor(toneDecay), noiseDamp = decayFactor(noiseDecay);
    std::vector<double> phases(tones.size(), 0.0);
    double toneEnvelope = 1.0, noiseEnvelope = 1.0;
    for (std::size_t n = 0; n < sound.samples.size(); ++n)
    {
        const double t = (double) n / rate;
        double tone = 0.0;
        for (std::size_t i = 0; i < tones.size(); ++i)
        {
            // The pitch starts 15 % high and settles with a time constant of 10 ms: a 200 Hz tone
            // begins at 230 Hz and is near 211 Hz after 10 ms.
            phases[i] += twoPi * tones[i] * (1.0 + 0.15 * std::exp(-t / 0.01)) / rate;
            tone += std::sin(phases[i]) / (double) tones.size();
        }
        const double noise = 3.0 * band(white(random));
        sound.samples[n] = (float) ((1.0 - noiseShare) * tone * toneEnvelope + noiseShare * noise * noiseEnvelope);
        toneEnvelope *= toneDamp;
        noiseEnvelope *= noiseDamp;
    }
    return sound;
}

// Side stick: a woody click ringing in a narrow band, over a short tone.
Sound sideStickSound(CorpusRandom& random)
{
    const double decay = random.uniform(0.02, 0.06);
    const double tone = random.uniform(300.0, 600.0);
    Biquad ring(Biquad::bandPass, random.uniform(400.0, 1800.0), random.uniform(4.0, 10.0));
    // The extra 0.03 s leaves room for the filter's ringing, which isn't tied to the tone's
    // envelope.
    Sound sound { Mono(framesFor(decay + 0.03, snare)), decay };
    const double damp = decayFactor(decay);
    double envelope = 1.0;
    for (std::size_t n = 0; n < sound.samples.size(); ++n)
    {
        const double t = (double) n / rate;
        // After 2 ms the filter is fed zeros but must still run on each sample: its own resonance
        // is the sound from then on.
        const double burst = t < 0.002 ? white(random) : 0.0;
        sound.samples[n] = (float) (6.0 * ring(burst) + 0.5 * std::sin(twoPi * tone * t) * envelope);
        envelope *= damp;
    }
    return sound;
}

// The metallic cluster a kit's hats share.
struct HatMetal
{
    // hatSound divides the oscillators' sum by a fixed 6, so both draw functions fill in six
    // frequencies. Changing the number means changing that divisor.
    std::vector<double> frequencies;
    // Square oscillators if set, sines otherwise.
    bool square = true;
    // Share of white noise in the mix, the rest going to the oscillators.
    double noise = 0.5;
    double highPass = 7000.0;
    double lowPass = 0.0; // 0: none
};

HatMetal drawHatMetal(CorpusRandom& random)
{
    HatMetal metal;
    for (int i = 0; i < 6; ++i)
        metal.frequencies.push_back(random.uniform(300.0, 1200.0));
    metal.square = random.chance(0.7);
    metal.noise = random.uniform(0.2, 0.7);
    metal.highPass = random.uniform(5000.0, 10000.0);
    return metal;
}

// Sampled hats centre near 7 kHz: a lower high-pass and the air above 10 kHz
// rolled off.
HatMetal drawSampledLikeHatMetal(CorpusRandom& random)
{
    HatMetal metal;
    for (int i = 0; i < 6; ++i)
        metal.frequencies.push_back(random.uniform(300.0, 1200.0));
    metal.square = random.chance(0.7);
    metal.noise = random.uniform(0.2, 0.7);
    metal.highPass = random.uniform(3000.0, 6000.0);
    metal.lowPass = random.uniform(8000.0, 14000.0);
    return metal;
}

// The oscillators and the noise are mixed first and filtered together, then shaped by a linear
// attack and an exponential decay. The metal is only read, so the closed, pedal and open hats of a
// kit share their frequencies and filter corners while each call draws new phases.
Sound hatSound(const HatMetal& metal, double decay, double attack, CorpusRandom& random)
{
    Sound sound { Mono(framesFor(attack + decay, hh)), decay };
    // Phases here count cycles from 0 to 1, not radians, so a square wave is just a comparison
    // with 0.5.
    std::vector<double> phases;
    for (std::size_t i = 0; i < metal.frequencies.size(); ++i)
        phases.push_back(random.uniform());
    // Two sections: a steep high-pass.
    Biquad first(Biquad::highPass, metal.highPass, 0.7), second(Biquad::highPass, metal.highPass, 0.7);
    // Built only when a corner is set, since 0 means no low-pass rather than a corner at 0 Hz.
    std::optional<Biquad> air;
    if (metal.lowPass > 0.0)
        air.emplace(Biquad::lowPass, metal.lowPass, 0.7);
    const double damp = decayFactor(decay);
    double envelope = 1.0;
    for (std::size_t n = 0; n < sound.samples.size(); ++n)
    {
        double cluster = 0.0;
        for (std::size_t i = 0; i < phases.size(); ++i)
        {
            phases[i] += metal.frequencies[i] / rate;
            phases[i] -= std::floor(phases[i]);
            cluster += metal.square ? (phases[i] < 0.5 ? 1.0 : -1.0) : std::sin(twoPi * phases[i]);
        }
        const double x = (1.0 - metal.noise) * cluster / 6.0 + metal.noise * white(random);
        const double t = (double) n / rate;
        const double rise = t < attack ? t / attack : 1.0;
        const double metalSound = air ? (*air)(second(first(x))) : second(first(x));
        sound.samples[n] = (float) (4.0 * metalSound * rise * envelope);
        // The envelope stays at 1 until the attack is over, so the decay starts from full level.
        // This is why the buffer is attack + decay long.
        if (t >= attack)
            envelope *= damp;
    }
    return sound;
}

// A tuned membrane: sine or triangle with a slight pitch drop and a little
// noise on the attack.
Sound membraneSound(CorpusRandom& random, double frequency, double decay, bool triangle, int stem)
{
    // `drop` is a fraction of the frequency: at 0.1 a 200 Hz drum starts at 220 Hz and settles
    // towards 200 with the time constant dropTime.
    const double drop = random.uniform(0.03, 0.2);
    const double dropTime = random.uniform(0.02, 0.08);
    const double noiseSeconds = random.uniform(0.005, 0.02);
    const double noiseLevel = random.uniform(0.05, 0.3);
    Biquad noiseFilter(Biquad::lowPass, random.uniform(1000.0, 4000.0), 0.7);

    Sound sound { Mono(framesFor(decay, stem)), decay };
    const double damp = decayFactor(decay);
    double phase = random.uniform(0.0, 0.05), envelope = 1.0;
    for (std::size_t n = 0; n < sound.samples.size(); ++n)
    {
        const double t = (double) n / rate;
        phase += frequency * (1.0 + drop * std::exp(-t / dropTime)) / rate;
        phase -= std::floor(phase);
        // The phase is in cycles: the triangle gives -1 at 0, 0 at 0.25 and 1 at 0.5.
        const double wave = triangle ? 1.0 - 4.0 * std::abs(phase - 0.5) : std::sin(twoPi * phase);
        double x = wave * envelope;
        if (t < noiseSeconds)
            x += noiseLevel * 2.0 * noiseFilter(white(random)) * (1.0 - t / noiseSeconds);
        sound.samples[n] = (float) x;
        envelope *= damp;
    }
    return sound;
}

// Decaying noise between two corners, its level set against the RMS of the
// partials already in the sound.
void addWash(Sound& sound, CorpusRandom& random, double level, double low, double high, double seconds)
{
    // The partials must already be in the sound: on an empty or silent buffer the measured power
    // is 0 and the wash comes out silent. A burst added beforehand would raise the measured power
    // and so the wash, which is why sampledLikeRideSound adds its burst last.
    Biquad rise(Biquad::highPass, low, 0.7), fall(Biquad::lowPass, high, 0.7);
    double partialPower = 0.0;
    for (float x : sound.samples)
        partialPower += (double) x * x;
    // The RMS runs over the whole buffer, quiet tail included. An RMS of 0.1 at level 0.5 gives a
    // scale of 0.2. The lower bound of 1 avoids dividing by zero on an empty buffer.
    const double scale =
        level * std::sqrt(partialPower / (double) std::max<std::size_t>(sound.samples.size(), 1)) * 4.0;
    const double damp = decayFactor(seconds);
    double envelope = 1.0;
    for (auto& sample : sound.samples)
    {
        sample += (float) (scale * fall(rise(white(random))) * envelope);
        envelope *= damp;
    }
}

// Partials between low and high over a short bright ping (its length and
// level drawn from the given ranges): a ride's bow or its bell.
void addStruckMetal(Sound& sound, CorpusRandom& random, int partials, double low, double high, double spread,
                    std::pair<double, double> pingSeconds, std::pair<double, double> pingLevel)
{
    // `spread` is the smallest amplitude a partial can draw: the bell's 0.5 keeps its partials
    // closer in level than the ride's 0.1.
    addPartials(sound.samples, drawPartials(random, partials, low, high, sound.decay, spread), random);
    addBurst(sound.samples, random, Biquad(Biquad::highPass, random.uniform(3000.0, 7000.0), 0.7),
             random.uniform(pingSeconds.first, pingSeconds.second), random.uniform(pingLevel.first, pingLevel.second));
}

// The 20 to 60 partials are summed without scaling and can go far above 1. That is fine here
// because nothing nonlinear follows and makeInstrument normalises the peak; only the balance
// between partials and ping matters.
Sound rideSound(CorpusRandom& random)
{
    const double decay = random.uniform(1.5, 4.0);
    Sound sound { Mono(framesFor(decay, ride)), decay };
    addStruckMetal(sound, random, 20 + random.index(41), 300.0, 12000.0, 0.1, { 0.003, 0.012 }, { 2.0, 6.0 });
    return sound;
}

// A sampled ride centres near 6 kHz and rings a few seconds: partials from
// 1.5 to 14 kHz over a long wash of band-limited noise. One in five is dark
// and drier (a heavy or jazz ride): partials from 0.5 to 4-7 kHz, a darker
// wash, one to three seconds.
Sound sampledLikeRideSound(CorpusRandom& random)
{
    const bool dark = random.chance(0.2);
    const double decay = dark ? random.uniform(1.0, 3.0) : random.uniform(3.0, 7.0);
    Sound sound { Mono(framesFor(decay, ride)), decay };
    const int count = 30 + random.index(41);
    const double top = dark ? random.uniform(4000.0, 7000.0) : 14000.0;
    auto partials = drawPartials(random, count, dark ? 500.0 : 1500.0, top, decay, 0.1);
    addPartials(sound.samples, std::move(partials), random);
    if (dark)
        addWash(sound, random, random.uniform(0.3, 0.8), random.uniform(1000.0, 2500.0), random.uniform(4000.0, 7000.0),
                decay * random.uniform(0.5, 0.9));
    else
        addWash(sound, random, random.uniform(0.3, 0.8), random.uniform(3000.0, 6000.0),
                random.uniform(10000.0, 16000.0), decay * random.uniform(0.5, 0.9));
    addBurst(sound.samples, random, Biquad(Biquad::highPass, random.uniform(3000.0, 7000.0), 0.7),
             random.uniform(0.003, 0.012), random.uniform(2.0, 6.0));
    return sound;
}

// Fewer, lower and more even partials than the bow, with a shorter and weaker ping, so single
// pitches stand out.
Sound bellSound(CorpusRandom& random)
{
    const double decay = random.uniform(1.5, 3.0);
    Sound sound { Mono(framesFor(decay, ride)), decay };
    addStruckMetal(sound, random, 4 + random.index(7), 600.0, 3000.0, 0.5, { 0.002, 0.006 }, { 0.5, 2.0 });
    return sound;
}

// A crash's partials and its filtered noise, swelling in over `swell` seconds
// and driven when `drive` is set (a china).
template <typename NoiseFilter>
Sound crashBody(CorpusRandom& random, double decay, double low, double high, double swell, double noiseLevel,
                double noiseDecay, double drive, NoiseFilter noiseFilter)
{
    // The noise filter is a template parameter so that a caller can pass one filter or a chain. It
    // is called once per sample, in order, and keeps its state between calls.
    Sound sound { Mono(framesFor(decay, crash)), decay };
    const int count = 40 + random.index(61);
    addPartials(sound.samples, drawPartials(random, count, low, high, decay, 0.1), random);
    // Partials with random phases add up in power, so their sum grows with about the square root
    // of their number. This keeps 40 or 100 partials (a factor of 0.1) at a similar level, which
    // matters because the drive below reacts to the absolute level.
    const double scale = 1.0 / std::sqrt((double) count);
    const double damp = decayFactor(noiseDecay);
    double envelope = 1.0;
    for (std::size_t n = 0; n < sound.samples.size(); ++n)
    {
        const double t = (double) n / rate;
        double x = sound.samples[n] * scale + noiseLevel * 2.0 * noiseFilter(white(random)) * envelope;
        envelope *= damp;
        if (drive > 0.0)
            x = std::tanh(drive * x) / std::tanh(drive);
        // The swell is applied after the drive, so it changes the loudness of the onset but not
        // how hard it is distorted.
        sound.samples[n] = (float) (t < swell ? x * t / swell : x);
    }
    return sound;
}

// Crash, splash or china: dense partials and noise after a short swell.
Sound crashSound(CorpusRandom& random, int variant)
{
    // Variant 1 is a splash and 2 a china; any other value gives a crash. synthKit uses the same
    // numbers to index its names.
    const bool splash = variant == 1, china = variant == 2;
    const double decay = splash ? random.uniform(0.8, 1.4) : random.uniform(0.8, 3.0);
    const double low = china ? 250.0 : (splash ? 600.0 : 300.0);
    const double high = china ? 9000.0 : (splash ? 14000.0 : 12000.0);
    const double swell = random.uniform(0.002, 0.015);
    const double noiseLevel = random.uniform(0.3, 0.8) * (china ? 1.5 : 1.0);
    const double noiseDecay = decay * random.uniform(0.4, 0.8);
    Biquad noiseFilter(Biquad::highPass, random.uniform(2000.0, 5000.0), 0.7);
    const double drive = china ? random.uniform(2.0, 4.0) : 0.0;
    return crashBody(random, decay, low, high, swell, noiseLevel, noiseDecay, drive,
                     [&](double x) { return noiseFilter(x); });
}

// Crash, splash or china as sampled ones sound: centred near 4 kHz and
// ringing about as long, the noise kept below the very top. One in five is
// dark and short (thick, dull or taped metal): partials and noise end at 3-6
// kHz and it rings under a second and a half.
Sound sampledLikeCrashSound(CorpusRandom& random, int variant)
{
    // Darkness is drawn apart from the variant, so a dark china still has its 250 Hz floor, louder
    // noise and drive.
    const bool splash = variant == 1, china = variant == 2;
    const bool dark = random.chance(0.2);
    const double decay = dark ? logUniform(random, 0.5, splash ? 1.0 : 1.5)
                              : (splash ? random.uniform(1.0, 2.0) : random.uniform(2.0, 5.0));
    const double low = china ? 250.0 : (splash ? 600.0 : 300.0);
    const double top = china ? 9000.0 : (splash ? 14000.0 : 12000.0);
    const double high = dark ? std::min(top, random.uniform(3000.0, 6000.0)) : top;
    const double swell = random.uniform(0.002, 0.015);
    const double noiseLevel = random.uniform(0.15, 0.45) * (china ? 1.5 : 1.0);
    const double noiseDecay = decay * random.uniform(0.5, 0.9);
    Biquad noiseRise(Biquad::highPass, dark ? random.uniform(400.0, 1200.0) : random.uniform(1000.0, 3000.0), 0.7);
    Biquad noiseFall(Biquad::lowPass, dark ? random.uniform(2500.0, 5000.0) : random.uniform(8000.0, 14000.0), 0.7);
    const double drive = china ? random.uniform(2.0, 4.0) : 0.0;
    return crashBody(random, decay, low, high, swell, noiseLevel, noiseDecay, drive,
                     [&](double x) { return noiseFall(noiseRise(x)); });
}

// Three or four noise bursts 5 to 15 ms apart, followed by a longer tail that starts with the last
// burst.
Sound clapSound(CorpusRandom& random)
{
    const int bursts = 3 + random.index(2);
    std::vector<double> starts { 0.0 };
    for (int i = 1; i < bursts; ++i)
        starts.push_back(starts.back() + random.uniform(0.005, 0.015));
    const double tailDecay = random.uniform(0.05, 0.3);
    const double tailLevel = random.uniform(0.4, 0.8);
    Biquad band(Biquad::bandPass, random.uniform(800.0, 2500.0), random.uniform(1.0, 2.5));

    Sound sound { Mono(framesFor(starts.back() + tailDecay, other)), tailDecay };
    for (std::size_t n = 0; n < sound.samples.size(); ++n)
    {
        const double t = (double) n / rate;
        double envelope = 0.0;
        // The largest envelope wins instead of the sum, so overlapping bursts don't build up. A
        // burst falls 60 dB in 15 ms, so it is down to 0.1 after 5 ms, and a new one is heard as a
        // fresh hit even at the closest spacing.
        for (double s : starts)
            if (t >= s)
                envelope = std::max(envelope, std::pow(10.0, -3.0 * (t - s) / 0.015));
        // The tail starts below the last burst, at tailLevel, and takes over once the burst has
        // sunk under it.
        if (t >= starts.back())
            envelope = std::max(envelope, tailLevel * std::pow(10.0, -3.0 * (t - starts.back()) / tailDecay));
        sound.samples[n] = (float) (3.0 * band(white(random)) * envelope);
    }
    return sound;
}

// Two square waves with a frequency ratio of 1.42 to 1.55, for example 600 and 900 Hz, through one
// band-pass.
Sound cowbellSound(CorpusRandom& random)
{
    const double low = random.uniform(500.0, 900.0);
    const double high = low * random.uniform(1.42, 1.55);
    const double decay = random.uniform(0.1, 0.4);
    const double fastDecay = random.uniform(0.02, 0.06);
    Biquad band(Biquad::bandPass, random.uniform(700.0, 2000.0), random.uniform(1.5, 4.0));

    Sound sound { Mono(framesFor(decay, other)), decay };
    const double damp = decayFactor(decay), fastDamp = decayFactor(fastDecay);
    double phaseLow = 0.0, phaseHigh = 0.0, envelope = 1.0, fast = 1.0;
    for (auto& sample : sound.samples)
    {
        phaseLow += low / rate;
        phaseHigh += high / rate;
        phaseLow -= std::floor(phaseLow);
        phaseHigh -= std::floor(phaseHigh);
        const double x = (phaseLow < 0.5 ? 0.5 : -0.5) + (phaseHigh < 0.5 ? 0.5 : -0.5);
        // Two decays in one envelope: it starts at 0.6 + 0.4 = 1, the fast part dies within 20 to
        // 60 ms and the rest rings on from 0.4.
        sample = (float) (band(x) * (0.6 * fast + 0.4 * envelope));
        envelope *= damp;
        fast *= fastDamp;
    }
    return sound;
}

// Tambourine (a few jingle bursts with metallic partials) or shaker (a
// swelling grain of high noise).
Sound jingleSound(CorpusRandom& random, bool tambourine)
{
    const double decay = tambourine ? random.uniform(0.1, 0.3) : random.uniform(0.05, 0.15);
    const double attack = tambourine ? 0.001 : random.uniform(0.01, 0.04);
    Biquad band(Biquad::bandPass, tambourine ? random.uniform(6000.0, 11000.0) : random.uniform(4000.0, 9000.0),
                random.uniform(1.0, 3.0));
    std::vector<double> starts { 0.0 };
    // The count is drawn once, when the loop starts, and adds up to two further bursts to the one
    // at time 0.
    for (int i = random.index(3); i > 0; --i)
        starts.push_back(starts.back() + random.uniform(0.005, 0.02));

    Sound sound { Mono(framesFor(starts.back() + attack + decay, other)), decay };
    // Must come before the loop below, which reads the partials back from the buffer and shapes
    // them with the same envelope as the noise. For a shaker the buffer is still zero there and
    // only noise remains.
    if (tambourine)
        addPartials(sound.samples, drawPartials(random, 6 + random.index(7), 5000.0, 11000.0, decay, 0.3), random);
    for (std::size_t n = 0; n < sound.samples.size(); ++n)
    {
        const double t = (double) n / rate;
        double envelope = 0.0;
        for (double s : starts)
            if (t >= s)
            {
                const double since = t - s;
                const double rise = since < attack ? since / attack : 1.0;
                // The clamp holds the decay at full level until the attack has finished. As in the
                // clap, overlapping bursts take the maximum.
                envelope = std::max(envelope, rise * std::pow(10.0, -3.0 * std::max(0.0, since - attack) / decay));
            }
        sound.samples[n] = (float) ((0.15 * sound.samples[n] + 3.0 * band(white(random))) * envelope);
    }
    return sound;
}

// Woodblock or clave: a short high sine with a weaker inharmonic overtone.
Sound woodSound(CorpusRandom& random, double frequency)
{
    const double decay = random.uniform(0.02, 0.1);
    Sound sound { Mono(framesFor(decay + 0.01, other)), decay };
    addPartials(
        sound.samples,
        { { frequency, 1.0, decay }, { frequency * random.uniform(2.3, 3.1), random.uniform(0.1, 0.4), decay * 0.5 } },
        random);
    addBurst(sound.samples, random, Biquad(Biquad::bandPass, frequency, 2.0), 0.001, 0.5);
    return sound;
}

// Ramps the end of the first `frames` samples down to exactly zero over at most 882 frames (20
// ms). `frames` must not exceed the buffer's size; zero does nothing. A sound shorter than 20 ms
// is faded over its whole length, its start included.
void fadeOut(Mono& samples, std::size_t frames)
{
    const std::size_t fade = std::min<std::size_t>(frames, corpusSampleRate / 50);
    for (std::size_t n = 0; n < fade; ++n)
        samples[frames - 1 - n] *= (float) n / (float) fade;
}

// Three velocity layers of a sound, in stereo, the loudest peaking at 0.9.
LoadedInstrument makeInstrument(const std::string& kitName, const std::string& name, int stem, Sound sound,
                                CorpusRandom& random)
{
    LoadedInstrument instrument;
    instrument.kitName = kitName;
    instrument.name = name;
    instrument.stem = stem;

    // Mono, or a slightly delayed copy blended into the right channel.
    const double width = random.chance(0.4) ? 0.0 : random.uniform(0.05, 0.35);
    // 3 to 30 samples, about 0.07 to 0.7 ms: short enough to widen the sound without being heard
    // as an echo.
    const std::size_t delay = (std::size_t)(3 + random.index(28));
    auto& samples = sound.samples;
    // Neither the softer layers' gain and low-pass nor the stereo blend rise
    // above the hardest layer's mono peak.
    float peak = 0.0f;
    for (float x : samples)
        peak = std::max(peak, std::abs(x));
    // The sound ends once it stays 60 dB down (most partials die early).
    std::size_t end = samples.size();
    // Keeps at least one frame of a non-empty sound. In a silent one the peak is 0, no sample is
    // below it, and nothing is trimmed.
    while (end > 1 && std::abs(samples[end - 1]) < 0.001f * peak)
        --end;
    samples.resize(end);
    fadeOut(samples, samples.size());
    // Measured again because the fade can lower the peak of a very short sound, and the scale must
    // fit what is left.
    peak = 0.0f;
    for (float x : samples)
        peak = std::max(peak, std::abs(x));
    // Silence gets a scale of 0 instead of a division by zero.
    const double scale = peak > 0.0f ? 0.9 / peak : 0.0;

    const double strengths[] = { 0.4, 0.7, 1.0 };
    // Neighbouring layers share a bound, so the three ranges cover 0 to 1 without a gap, softest
    // first.
    const float bounds[] = { 0.0f, 0.35f, 0.7f, 1.0f };
    for (int i = 0; i < 3; ++i)
    {
        // Softer hits: quieter, darker and shorter (an extra decay brings the
        // main decay down to 60-100 %; the layer ends 60 dB down).
        const double strength = strengths[i];
        const double shorter = sound.decay * (0.6 + 0.4 * strength);
        // Decay rates add, so the extra decay needed is 1 / (1/shorter - 1/decay). At strength 0.4
        // and a decay of 1 s, `shorter` is 0.76 s and the extra decay about 3.17 s. At full
        // strength the difference is 0, hence the separate case.
        const double extraDamp = strength < 1.0 ? decayFactor(1.0 / (1.0 / shorter - 1.0 / sound.decay)) : 1.0;
        const auto cut = (std::size_t)((sound.decay - shorter) * rate);
        // The inner minimum keeps the unsigned subtraction from wrapping when the cut is longer
        // than the trimmed sound; the outer maximum then still leaves a quarter of it. With a 1 s
        // decay at strength 0.4 the cut is about 10584 frames, so 20000 frames become about 9416.
        const std::size_t frames = std::max(samples.size() - std::min(samples.size(), cut), samples.size() / 4);
        // Corners of 3200 Hz at strength 0.4 and 9800 Hz at 0.7; the hardest layer bypasses the
        // filter.
        OnePoleLowPass dark(20000.0 * strength * strength);
        // Strength 0.4 gives 0.253 of the full gain and 0.7 gives 0.586. The gain then shrinks by
        // extraDamp per sample, which is what shortens the decay.
        double gain = scale * std::pow(strength, 1.5);

        LoadedLayer layer;
        layer.minVelocity = bounds[i];
        layer.maxVelocity = bounds[i + 1];
        auto& left = layer.audio.left;
        auto& right = layer.audio.right;
        left.resize(frames);
        for (std::size_t n = 0; n < frames; ++n)
        {
            const double x = samples[n] * gain;
            left[n] = (float) (strength < 1.0 ? dark(x) : x);
            gain *= extraDamp;
        }
        // A shortened layer ends before the fade already in `samples`, so it needs its own. A
        // full-length one would be faded twice.
        if (frames < samples.size())
            fadeOut(left, frames);
        right.resize(frames);
        // The weights add up to 1, so the right channel can't peak above the left. The first
        // `delay` frames hold only the direct part, and a width of 0 makes both channels equal.
        for (std::size_t n = 0; n < frames; ++n)
            right[n] = (float) ((1.0 - width) * left[n] + (n >= delay ? width * left[n - delay] : 0.0));
        instrument.layers.push_back(std::move(layer));
    }
    return instrument;
}

// Where the training kits put a stem's loudest hit against their kick and
// snare (medians): cymbals sit 2-6 dB under the drums, which peak alike.
float sampledKitBalance(int stem)
{
    // Linear gains, 10^(dB / 20): -6 dB gives about 0.5.
    switch (stem)
    {
        case hh: return 0.63f;    // -4 dB
        case ride: return 0.5f;   // -6 dB
        case crash: return 0.81f; // -1.8 dB
        default: return 1.0f;
    }
}
}

LoadedKit synthKit(std::uint64_t seed, int index, SynthCymbals cymbals)
{
    const bool likeSampled = cymbals == SynthCymbals::likeSampledKits;
    // A stream of its own: no groove of the same seed draws the same numbers.
    auto random = CorpusRandom::forItem(seed ^ 0x53594e54484b4954ull, (std::uint64_t) index);
    LoadedKit kit;
    char name[32];
    // Padded to three digits: index 7 becomes "synth/007".
    std::snprintf(name, sizeof name, "synth/%03d", index);
    kit.name = name;
    // The sound is fully rendered before `add` runs; makeInstrument then draws its width and delay
    // from the same stream. The level is set only for kits that imitate sampled ones, the others
    // keep the default.
    auto add = [&](int stem, const std::string& instrumentName, Sound sound) {
        kit.stems[(std::size_t) stem].push_back(
            makeInstrument(kit.name, instrumentName, stem, std::move(sound), random));
        if (likeSampled)
            kit.stems[(std::size_t) stem].back().level = sampledKitBalance(stem);
    };

    const int kicks = random.chance(0.4) ? 2 : 1;
    for (int i = 0; i < kicks; ++i)
        add(kick, i == 0 ? "kick" : "kick 2", kickSound(random));

    const int snares = random.chance(0.4) ? 2 : 1;
    for (int i = 0; i < snares; ++i)
        add(snare, i == 0 ? "snare" : "snare 2", snareSound(random));
    if (random.chance(0.4))
        add(snare, "side stick", sideStickSound(random));

    if (likeSampled)
    {
        // Sampled closed hats ring some 0.1-0.3 s, open ones seconds.
        const auto metal = drawSampledLikeHatMetal(random);
        add(hh, "hihat closed", hatSound(metal, random.uniform(0.08, 0.35), 0.0005, random));
        add(hh, "hihat pedal", hatSound(metal, random.uniform(0.06, 0.2), random.uniform(0.003, 0.01), random));
        add(hh, "hihat open", hatSound(metal, random.uniform(0.8, 2.5), 0.0005, random));
    }
    else
    {
        const auto metal = drawHatMetal(random);
        add(hh, "hihat closed", hatSound(metal, random.uniform(0.02, 0.08), 0.0005, random));
        add(hh, "hihat pedal", hatSound(metal, random.uniform(0.02, 0.08), random.uniform(0.003, 0.01), random));
        add(hh, "hihat open", hatSound(metal, random.uniform(0.3, 1.0), 0.0005, random));
    }

    // Toms high to low, the lower ones ringing longer.
    const int tomCount = 2 + random.index(3);
    const double highTom = random.uniform(180.0, 350.0);
    // The lowest tom is at least a factor of 1.6 below the highest. Even the smallest highTom, 180
    // Hz, leaves an upper limit of 112.5 Hz, so the range never turns inside out.
    const double lowTom = random.uniform(70.0, std::min(140.0, highTom / 1.6));
    const bool triangle = random.chance(0.4);
    std::vector<double> tomDecays((std::size_t) tomCount);
    for (auto& d : tomDecays)
        d = random.uniform(0.2, 0.8);
    // Ascending decays are paired with falling pitches by index, which gives the lower toms the
    // longer ring.
    std::sort(tomDecays.begin(), tomDecays.end());
    for (int i = 0; i < tomCount; ++i)
    {
        // Equal pitch ratios between neighbours: three toms from 320 down to 80 Hz fall on 320,
        // 160 and 80. There are at least two toms, so the divisor is never 0.
        const double frequency = highTom * std::pow(lowTom / highTom, (double) i / (double) (tomCount - 1));
        add(toms, "tom " + std::to_string(i + 1),
            membraneSound(random, frequency, tomDecays[(std::size_t) i], triangle, toms));
    }

    add(ride, "ride", likeSampled ? sampledLikeRideSound(random) : rideSound(random));
    if (random.chance(0.5))
        add(ride, "ride bell", bellSound(random));

    const char* crashNames[] = { "crash", "splash", "china" };
    const int crashes = random.chance(0.5) ? 2 : 1;
    for (int i = 0; i < crashes; ++i)
    {
        // The first is a crash most of the time.
        const int variant = random.chance(i == 0 ? 0.2 : 0.6) ? 1 + random.index(2) : 0;
        // The suffix marks the second cymbal, not a repeated type: a kit can hold "crash" and
        // "china 2".
        add(crash, crashNames[variant] + std::string(i == 0 ? "" : " 2"),
            likeSampled ? sampledLikeCrashSound(random, variant) : crashSound(random, variant));
    }

    // Two to four different hand-percussion sounds.
    std::vector<int> kinds { 0, 1, 2, 3, 4 };
    // A Fisher-Yates shuffle; keeping the first few entries afterwards picks kinds without
    // repeats.
    for (std::size_t i = kinds.size(); i > 1; --i)
        std::swap(kinds[i - 1], kinds[(std::size_t) random.index((int) i)]);
    kinds.resize((std::size_t)(2 + random.index(3)));
    for (int kind : kinds)
    {
        switch (kind)
        {
            case 0: add(other, "clap", clapSound(random)); break;
            case 1: add(other, "cowbell", cowbellSound(random)); break;
            case 2:
            {
                const bool tambourine = random.chance(0.5);
                add(other, tambourine ? "tambourine" : "shaker", jingleSound(random, tambourine));
                break;
            }
            case 3:
            {
                const double frequency = random.uniform(800.0, 3000.0);
                // Same generator for both; the pitch only decides the name, with 2000 Hz as the
                // border. The membrane case below does the same at 300 Hz.
                add(other, frequency > 2000.0 ? "clave" : "woodblock", woodSound(random, frequency));
                break;
            }
            default:
            {
                const double frequency = random.uniform(150.0, 500.0);
                add(other, frequency > 300.0 ? "bongo" : "conga",
                    membraneSound(random, frequency, random.uniform(0.15, 0.5), false, other));
                break;
            }
        }
    }
    return kit;
}
}
