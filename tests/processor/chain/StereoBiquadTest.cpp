/*
 * Holds the two-channel biquad to the output of JUCE's own IIR filter, sample for sample, and
 * checks that reset clears both channels. The coefficients come in JUCE's raw layout, so both
 * sides run on the same numbers.
 */
#include <gtest/gtest.h>

#include "processor/chain/StemHighPass.h"
#include "processor/chain/StereoBiquad.h"

#include <juce_dsp/juce_dsp.h>

#include <random>
#include <vector>

TEST(StereoBiquad, EachChannelMatchesTheLibraryFilterAcrossBlocks)
{
    // A high-pass and a presence peak; blocks of odd sizes, the second
    // channel on a different signal.
    const auto highPass = StemHighPass::coefficients(44100.0, 150.0);
    const auto peak = juce::dsp::IIR::Coefficients<float>::makePeakFilter(48000.0, 4500.0, 0.3, 1.6f);
    for (const auto& coefficients : { highPass, peak })
    {
        StereoBiquad filter;
        filter.setCoefficients(coefficients->getRawCoefficients());
        filter.reset();
        juce::dsp::IIR::Filter<float> left(coefficients), right(coefficients);
        // A fixed seed gives the same noise on every run, so a mismatch can be reproduced.
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        // Neither side is reset between blocks, so an error in the carried state shows up in the
        // next block, even after one of a single sample.
        for (const int n : { 1, 7, 512, 33, 256, 3 })
        {
            std::vector<float> a((size_t) n), b((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                a[(size_t) i] = noise(random);
                // An impulse every 50 samples, unlike the noise on the left, so swapped or mixed
                // channels cannot pass.
                b[(size_t) i] = i % 50 == 0 ? 1.0f : 0.0f;
            }
            auto expectedA = a, expectedB = b;
            filter.process(a.data(), b.data(), n);
            for (int i = 0; i < n; ++i)
            {
                expectedA[(size_t) i] = left.processSample(expectedA[(size_t) i]);
                expectedB[(size_t) i] = right.processSample(expectedB[(size_t) i]);
            }
            // processSample leaves it to the caller to flush tiny state values. It is done once
            // per block, after the last sample, because flushing at another point could break the
            // exact comparison.
            left.snapToZero();
            right.snapToZero();
            ASSERT_EQ(a, expectedA) << n;
            ASSERT_EQ(b, expectedB) << n;
        }
    }
}

TEST(StereoBiquad, ResetForgetsTheState)
{
    StereoBiquad filter;
    filter.setCoefficients(StemHighPass::coefficients(44100.0, 90.0)->getRawCoefficients());
    std::vector<float> a(64, 0.7f), b(64, -0.3f);
    // Fills the state of both channels; without the reset the filters would ring on into the
    // silent block.
    filter.process(a.data(), b.data(), 64);
    filter.reset();
    std::vector<float> c(64, 0.0f), d(64, 0.0f);
    filter.process(c.data(), d.data(), 64);
    EXPECT_EQ(c, std::vector<float>(64, 0.0f));
    EXPECT_EQ(d, std::vector<float>(64, 0.0f));
}
