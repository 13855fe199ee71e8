/*
 * Builds a drum kit from formulas alone: each sound is computed sample by sample, saved as a mono
 * WAV and listed as one instrument in drumkit.xml. synthesize runs a voice, a function of time and
 * one noise value, at 44.1 kHz; brightNoise filters such a sound further, and
 * writeSyntheticDrumKit gathers the sounds and writes the files. The noise generator starts from
 * the same seed for each sound, so repeated runs give the same kit.
 */
#include "SyntheticDrums.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr double pi = 3.141592653589793;

void writeMono(const std::filesystem::path& file, const std::vector<float>& samples)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = 1;
    // Float samples are stored as computed, without rounding to integers or clipping at full
    // scale.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    sf_writef_float(out, samples.data(), (sf_count_t) samples.size());
    sf_close(out);
}

std::vector<float> synthesize(double seconds, const std::function<double(double, double)>& voice)
{
    std::vector<float> out((std::size_t)(seconds * rate));
    // Being local and seeded here, the generator makes a sound independent of those synthesized
    // before it.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (float) voice((double) i / rate, noise(random));
    return out;
}

// White noise with its low end taken out by repeated differencing.
std::vector<float> brightNoise(double seconds, double decay, int differences, double level)
{
    auto out = synthesize(seconds, [&](double t, double n) { return n * std::exp(-t / decay); });
    // Each pass takes half the difference of neighbours, which cancels a constant and keeps the
    // highest frequency at full level. Running from the end leaves out[i - 1] unfiltered until
    // out[i] has used it. The buffer must hold at least one sample, or size() - 1 would wrap.
    for (int d = 0; d < differences; ++d)
        for (std::size_t i = out.size() - 1; i > 0; --i)
            out[i] = 0.5f * (out[i] - out[i - 1]);
    for (auto& s : out)
        s *= (float) level;
    return out;
}
}

std::filesystem::path writeSyntheticDrumKit(const std::filesystem::path& parent)
{
    const auto folder = parent / "Synthetic";
    std::filesystem::create_directories(folder);
    struct Sound
    {
        std::string name;
        std::vector<float> samples;
    };
    std::vector<Sound> sounds;
    // The phase is the integral of a falling pitch, 45 + 75 exp(-t / 0.04) Hz, so the kick starts
    // at 120 Hz and settles at 45 Hz.
    sounds.push_back({ "Kick", synthesize(0.5, [](double t, double) {
                           const double phase = 2 * pi * (45.0 * t + 75.0 * 0.04 * (1 - std::exp(-t / 0.04)));
                           return 0.9 * std::sin(phase) * std::exp(-t / 0.18);
                       }) });
    sounds.push_back({ "Snare", synthesize(0.4, [](double t, double n) {
                           return 0.4 * std::sin(2 * pi * 190.0 * t) * std::exp(-t / 0.06)
                                  + 0.35 * n * std::exp(-t / 0.12);
                       }) });
    sounds.push_back({ "Closed HH", brightNoise(0.2, 0.03, 3, 0.9) });
    sounds.push_back({ "Open HH", brightNoise(0.8, 0.3, 3, 0.7) });
    // The same kind of sweep as the kick: 220 to 180 Hz here, 130 to 100 Hz for the low tom.
    sounds.push_back({ "Tom Hi", synthesize(0.7, [](double t, double) {
                           return 0.7 * std::sin(2 * pi * (180.0 * t + 40.0 * 0.05 * (1 - std::exp(-t / 0.05))))
                                  * std::exp(-t / 0.25);
                       }) });
    sounds.push_back({ "Tom Low", synthesize(0.8, [](double t, double) {
                           return 0.7 * std::sin(2 * pi * (100.0 * t + 30.0 * 0.05 * (1 - std::exp(-t / 0.05))))
                                  * std::exp(-t / 0.3);
                       }) });
    sounds.push_back({ "Ride", synthesize(2.0, [](double t, double n) {
                           double s = 0.0;
                           for (const double f : { 3150.0, 4310.0, 5270.0, 6820.0, 8110.0 })
                               s += std::sin(2 * pi * f * t);
                           return (0.08 * s + 0.03 * n) * std::exp(-t / 0.9);
                       }) });
    sounds.push_back({ "Crash", brightNoise(2.5, 0.8, 2, 1.2) });
    sounds.push_back({ "Cowbell", synthesize(0.4, [](double t, double) {
                           const auto square = [](double x) { return std::sin(x) + std::sin(3 * x) / 3; };
                           return 0.3 * (square(2 * pi * 545.0 * t) + square(2 * pi * 815.0 * t)) * std::exp(-t / 0.12);
                       }) });

    std::ofstream xml(folder / "drumkit.xml");
    xml << "<drumkit_info>\n <name>Synthetic</name>\n <instrumentList>\n";
    for (std::size_t i = 0; i < sounds.size(); ++i)
    {
        const std::string file = "sound" + std::to_string(i) + ".wav";
        writeMono(folder / file, sounds[i].samples);
        xml << "  <instrument>\n   <name>" << sounds[i].name << "</name>\n   <volume>1</volume>\n"
            << "   <layer>\n    <filename>" << file << "</filename>\n    <min>0</min>\n    <max>1</max>\n"
            << "    <gain>1</gain>\n   </layer>\n  </instrument>\n";
    }
    xml << " </instrumentList>\n</drumkit_info>\n";
    // The XML stream is flushed and closed by its destructor on return, so the caller finds a
    // complete file.
    return folder;
}
