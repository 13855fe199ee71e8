/*
 * Writes a 440 Hz tone at three sample rates, reads each back with readStereo and checks that its
 * length follows the change of rate and that it sounds until the end.
 */
#include "common/TestSandbox.h"
#include "corpus/StereoAudio.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>

using namespace drumcorpus;

TEST(StereoAudio, ResamplingKeepsTheWholeSample)
{
    const auto folder = testing_sandbox::makeTempFolder("rates");
    struct Case
    {
        int rate;
        int frames;
    };
    // One rate below the corpus rate and two above it. At 44.1 kHz the expected lengths are 4410,
    // 22050 and 4410 frames.
    for (const auto c : { Case { 22050, 2205 }, Case { 48000, 24000 }, Case { 96000, 9600 } })
    {
        const auto file = folder / ("tone" + std::to_string(c.rate) + ".wav");
        SF_INFO info {};
        info.samplerate = c.rate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr);
        std::vector<float> samples((std::size_t) c.frames);
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * (float) n / (float) c.rate);
        sf_writef_float(out, samples.data(), (sf_count_t) samples.size());
        sf_close(out);

        const auto audio = readStereo(file);
        const double expected = (double) c.frames * corpusSampleRate / c.rate;
        EXPECT_NEAR((double) audio.frames(), expected, 4.0) << c.rate;
        // The tone still sounds at the end, not cut off halfway.
        float tail = 0.0f;
        // The last 100 frames are passed over. The 100 before them span about one cycle at 44.1
        // kHz, so a peak near 0.5 must fall inside.
        for (std::size_t n = audio.frames() - 200; n < audio.frames() - 100; ++n)
            tail = std::max(tail, std::abs(audio.left[n]));
        EXPECT_GT(tail, 0.4f) << c.rate;
    }
}
