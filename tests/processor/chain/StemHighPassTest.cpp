/*
 * Checks the high-pass chosen per stem: its corner table, its frequency response and its effect on
 * a constant signal.
 */
#include <gtest/gtest.h>

#include "processor/chain/StemHighPass.h"

#include <cmath>
#include <vector>

TEST(StemHighPass, CornerPerStem)
{
    // Indexed by stem number; a corner of 0 means no filter, so isActive must be false there.
    const double expected[] = { 0.0, 90.0, 150.0, 0.0, 150.0, 150.0, 0.0 };
    for (int stem = 0; stem < 7; ++stem)
    {
        EXPECT_EQ(StemHighPass::frequencyFor(stem), expected[stem]) << stem;
        StemHighPass highPass;
        highPass.prepare(stem, 44100.0);
        EXPECT_EQ(highPass.isActive(), expected[stem] > 0.0) << stem;
    }
}

TEST(StemHighPass, BlocksDirectCurrentAndPassesHighs)
{
    const auto c = StemHighPass::coefficients(48000.0, 150.0);
    // Butterworth: -3 dB at the corner, nothing at 0 Hz, unity at Nyquist.
    EXPECT_NEAR(c->getMagnitudeForFrequency(150.0, 48000.0), std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(c->getMagnitudeForFrequency(0.0, 48000.0), 0.0, 1e-6);
    EXPECT_NEAR(c->getMagnitudeForFrequency(23999.0, 48000.0), 1.0, 1e-3);

    StemHighPass highPass;
    highPass.prepare(2, 48000.0);
    // Both channels hold a constant level of opposite sign, and 4800 samples are 100 ms at this
    // rate, enough for the start-up transient to die away before the last sample is read.
    std::vector<float> left(4800, 0.5f), right(4800, -0.5f);
    float* channels[] = { left.data(), right.data() };
    highPass.process(channels, 4800);
    EXPECT_NEAR(left.back(), 0.0f, 1e-4f);
    EXPECT_NEAR(right.back(), 0.0f, 1e-4f);
}
