#pragma once

#include <filesystem>
#include <vector>

namespace drumcorpus
{
// One waveform of a Gravis UltraSound patch (.pat, the format of freepats),
// as stored: mono, at its own rate.
struct GusWaveform
{
    std::vector<float> samples;
    int sampleRate = 0;
};

// The first waveform of the patch's first layer (a drum patch holds one),
// 8- or 16-bit, signed or unsigned; its loop and envelope are left out, so a
// one-shot plays as recorded. Throws std::runtime_error on a file that is no
// patch or is cut short.
GusWaveform readGusPatch(const std::filesystem::path& file);
}
