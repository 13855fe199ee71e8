/*
 * Writes the kit description and the sample files side by side: each pass of the loop adds one
 * instrument element and the WAV file it names. Instrument names go into the XML unescaped, so
 * they must not contain markup characters such as & or <.
 */
#include "common/FixtureKits.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <random>

std::filesystem::path writeFixtureKit(const std::filesystem::path& parent, const std::string& name,
                                      const std::vector<std::string>& instrumentNames, unsigned noiseSeed)
{
    const auto folder = parent / name;
    std::filesystem::create_directories(folder);
    std::ofstream xml(folder / "drumkit.xml");
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drumkit_info "
           "xmlns=\"http://www.hydrogen-music.org/drumkit\">\n"
        << " <name>" << name << "</name>\n <instrumentList>\n";
    // One generator serves all instruments in turn, so the same seed and list repeat the same
    // noise, and a name added at the end leaves earlier samples unchanged.
    std::mt19937 random(noiseSeed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (std::size_t i = 0; i < instrumentNames.size(); ++i)
    {
        const std::string file = "s" + std::to_string(i) + ".wav";
        xml << "  <instrument>\n   <id>" << i << "</id>\n   <name>" << instrumentNames[i] << "</name>\n"
            << "   <volume>0.8</volume>\n   <gain>1</gain>\n"
            << "   <layer>\n    <filename>" << file << "</filename>\n    <min>0</min>\n    <max>1</max>\n"
            << "    <gain>1</gain>\n   </layer>\n  </instrument>\n";
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open((folder / file).c_str(), SFM_WRITE, &info);
        // Length and decay grow together: 4800 frames with a constant of 600, then 7200 with 900.
        // Each sample therefore fades by about e^-8 and ends nearly silent.
        std::vector<float> samples(4800 + 2400 * i);
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] = 0.5f * noise(random) * std::exp(-(float) n / (600.0f + 300.0f * (float) i));
        sf_writef_float(out, samples.data(), (sf_count_t) samples.size());
        sf_close(out);
    }
    xml << " </instrumentList>\n</drumkit_info>\n";
    return folder;
}
