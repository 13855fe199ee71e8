/*
 * Renders a fixed drum pattern by adding synthesised hits into one stereo buffer, then scales the
 * mix to a set peak; a separate function writes a buffer to disk. Each drum is a function from
 * seconds since its onset to a sample value, which Voice::hit places at a beat, pans and mixes in.
 * The noise-based drums draw from one seeded generator, so changing the order or length of their
 * hits changes the samples of later ones.
 */
#include "DrumGroove.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
constexpr double beatsPerMinute = 120.0;
constexpr int bars = 2;

struct Voice
{
    juce::AudioBuffer<float>& out;
    double rate;

    // Adds one hit, made sample by sample by `shape`, at `beat`, panned -1..1.
    template <typename Shape>
    void hit(double beat, double seconds, float gain, float pan, Shape shape)
    {
        // A beat lasts 0.5 s at this tempo, so beat 2.5 at 44100 Hz starts at sample 55125.
        const int start = (int) std::lround(beat * 60.0 / beatsPerMinute * rate);
        // Cut at the buffer's end; a start beyond it gives a negative length and the loop adds
        // nothing.
        const int length = std::min((int) (seconds * rate), out.getNumSamples() - start);
        // Equal-power panning: the squares of left and right sum to gain squared at every
        // position. In the centre each side gets about 0.707 of the gain.
        const float left = gain * std::sqrt(0.5f * (1.0f - pan));
        const float right = gain * std::sqrt(0.5f * (1.0f + pan));
        for (int i = 0; i < length; ++i)
        {
            const float s = shape(i / rate);
            out.addSample(0, start + i, left * s);
            out.addSample(1, start + i, right * s);
        }
    }
};
}

juce::AudioBuffer<float> renderDrumGroove(double rate)
{
    const int beats = bars * 4;
    // Eight beats take 4 s, and 1.5 s more lets the closing hits ring: 242550 samples at 44100 Hz.
    juce::AudioBuffer<float> out(2, (int) std::ceil((beats * 60.0 / beatsPerMinute + 1.5) * rate));
    out.clear();
    Voice v { out, rate };
    juce::Random noise(20250401);
    const auto white = [&noise] { return noise.nextFloat() * 2.0f - 1.0f; };

    const auto kick = [](double t) {
        // Pitch falls from 120 Hz to 45 Hz: phase is the integral of 45 + 75 e^(-40 t).
        const double phase =
            2.0 * juce::MathConstants<double>::pi * (45.0 * t + 75.0 * (1.0 - std::exp(-t * 40.0)) / 40.0);
        return (float) (std::sin(phase) * std::exp(-t * 9.0));
    };
    const auto snare = [&white](double t) {
        return (float) (0.6 * white() * std::exp(-t * 22.0)
                        + 0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 190.0 * t) * std::exp(-t * 30.0));
    };
    // Lives outside the lambda because the difference needs the previous sample; it also carries
    // over from one hit to the next.
    float lastHat = 0.0f;
    const auto hat = [&white, &lastHat](double t) {
        const float n = white();
        const float high = n - lastHat; // first difference: only the top of the spectrum
        lastHat = n;
        return (float) (high * std::exp(-t * 60.0));
    };
    const auto tom = [](double frequency) {
        return [frequency](double t) {
            // The pitch starts 30% high and settles at the given frequency: the 180 Hz tom begins
            // at 234 Hz.
            return (float) (std::sin(2.0 * juce::MathConstants<double>::pi * frequency * t
                                     * (1.0 + 0.3 * std::exp(-t * 20.0)))
                            * std::exp(-t * 7.0));
        };
    };
    const auto ride = [](double t) {
        double s = 0.0;
        for (double f : { 3120.0, 4470.0, 5830.0, 7210.0 })
            s += std::sin(2.0 * juce::MathConstants<double>::pi * f * t);
        // A quarter of the sum keeps four sines within -1 to 1.
        return (float) (0.25 * s * std::exp(-t * 4.0));
    };
    float lastCrash = 0.0f;
    const auto crash = [&white, &lastCrash](double t) {
        const float n = white();
        const float high = n - lastCrash;
        lastCrash = n;
        return (float) (high * std::exp(-t * 2.5));
    };

    v.hit(0.0, 2.0, 0.5f, -0.4f, crash);
    for (int bar = 0; bar < bars; ++bar)
    {
        const double b = bar * 4.0;
        v.hit(b + 0.0, 0.5, 1.0f, 0.0f, kick);
        v.hit(b + 2.0, 0.5, 1.0f, 0.0f, kick);
        v.hit(b + 2.5, 0.5, 0.8f, 0.0f, kick);
        v.hit(b + 1.0, 0.4, 0.8f, 0.1f, snare);
        v.hit(b + 3.0, 0.4, 0.8f, 0.1f, snare);
        for (int eighth = 0; eighth < 8; ++eighth)
        {
            if (bar == 1 && eighth >= 6)
                break; // room for the fill
            if (bar == 0)
                v.hit(b + eighth * 0.5, 0.1, eighth % 2 == 0 ? 0.5f : 0.3f, 0.5f, hat);
            else
                v.hit(b + eighth * 0.5, 0.8, 0.35f, 0.6f, ride);
        }
    }
    // The fill starts at beat 7, where the ride stopped, and moves from left to right as the toms
    // get lower. Beat 8, just after the two bars, ends it with kick and crash.
    v.hit(7.0, 0.6, 0.8f, -0.3f, tom(180.0));
    v.hit(7.25, 0.6, 0.8f, 0.0f, tom(140.0));
    v.hit(7.5, 0.8, 0.9f, 0.3f, tom(100.0));
    v.hit(8.0, 0.5, 1.0f, 0.0f, kick);
    v.hit(8.0, 2.0, 0.5f, 0.4f, crash);

    // Overlapping hits add up and may pass full scale, so the whole mix is scaled at once, which
    // keeps the balance between drums. A silent buffer is left alone to avoid dividing by zero.
    const float peak = out.getMagnitude(0, out.getNumSamples());
    if (peak > 0.0f)
        out.applyGain(0.8f / peak);
    return out;
}

bool writeWavFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // JUCE's file output stream appends to an existing file, so old contents must go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    // On this path the stream still belongs to the unique_ptr, which closes it; ownership is given
    // up only once a writer exists.
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}
