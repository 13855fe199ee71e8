// Writes valid presets and samples, each prefixed with its reader byte, as
// the fuzzer's starting corpus.
#include <cmath>
#include <string>

#include "common/SamplerFixtures.h"

using namespace sampler_fixtures;

namespace
{
// Puts kind in front of the image, so the fuzz target reads it as data[0] and hands the rest to
// the reader. Kinds 0, 1 and 2 leave bits 2 and 3 clear, so these seeds start at rates[0], 44100
// Hz.
void save(const std::string& folder, const std::string& name, uint8_t kind, Bytes bytes)
{
    bytes.insert(bytes.begin(), kind);
    write_file(folder, name, bytes);
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string folder = argv[1];
    const auto sound = decaying_noise(64, 0.8f, 0.95f, 1);
    for (int minor = 0; minor <= 5; ++minor)
    {
        PresetSpec spec;
        spec.minor = minor;
        spec.group_levels = { 0.5f, 1.0f };
        SampleSpec a;
        a.values = sound;
        SampleSpec b = a;
        b.stereo = true;
        b.bits = 24;
        b.rate = 48000;
        b.group = 2;
        // Sample a points its first room at slot 2, which is b: slot numbers count from 1 in the
        // order of spec.samples.
        if (minor >= 4)
        {
            b.is_room = 1;
            a.room_flags[0] = 1;
            a.room_slots[0] = 2;
        }
        spec.samples = { a, b };
        save(folder, "vek3" + std::to_string(minor), 0, make_vek(spec));
    }
    const int bits[] = { 16, 24, 32 };
    // k = 0 gives 16-bit mono, k = 1 gives 24-bit stereo and k = 2 gives 32-bit float mono, in
    // both file formats.
    for (int k = 0; k < 3; ++k)
    {
        WavSpec w;
        w.bits = bits[k];
        w.format_tag = bits[k] == 32 ? 3 : 1;
        w.channels = 1 + k % 2;
        w.odd_chunk_first = k == 1;
        w.values = sound;
        save(folder, "wav" + std::to_string(k), 1, make_wav(w));
        AiffSpec a;
        a.bits = bits[k];
        a.form = k == 0 ? "AIFF" : "AIFC";
        a.compression = k == 1 ? "sowt" : (k == 2 ? "fl32" : "NONE");
        a.channels = 1 + k % 2;
        a.values = sound;
        save(folder, "aiff" + std::to_string(k), 2, make_aiff(a));
    }
    return 0;
}
