/*
 * Checks the transient shaper by measuring its output: neutral knobs must leave noise as it was,
 * and the presence peak at 4500 Hz must follow the attack knob. toneGainDb sends a sine through
 * block after block and compares the energy before and after. The knob values go into every
 * process call, and prepare takes starting values for them.
 */
#include <gtest/gtest.h>

#include "processor/chain/TransientShaper.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Steady-state gain in dB of a tone through the shaper with the given attack per block.
double toneGainDb(TransientShaper& shaper, double frequency, const std::vector<float>& attackPerBlock)
{
    const int n = 4096;
    double in = 0.0, out = 0.0;
    for (size_t b = 0; b < attackPerBlock.size(); ++b)
    {
        std::vector<float> left((size_t) n), right((size_t) n);
        // The phase counts from the first block, so the tone runs on without a jump at block
        // borders; a click there would add energy of its own.
        for (int i = 0; i < n; ++i)
            left[(size_t) i] = right[(size_t) i] =
                0.1f * (float) std::sin(2.0 * M_PI * frequency * (double) ((int) b * n + i) / 44100.0);
        // Only the last two blocks count, 8192 samples; the earlier ones let filter and gain
        // settle. The input is summed before process, which overwrites it.
        const bool measured = b + 2 >= attackPerBlock.size();
        if (measured)
            for (const float x : left)
                in += (double) x * x;
        float* channels[] = { left.data(), right.data() };
        shaper.process(channels, n, attackPerBlock[b], 0.5f, 0.5f);
        if (measured)
            for (const float x : left)
                out += (double) x * x;
    }
    return 10.0 * std::log10(out / in);
}
}

TEST(TransientShaper, PresenceGainRisesToFourDecibelsAboveHalfAttack)
{
    struct Case
    {
        float attack;
        float dB;
    };
    // Up to half the knob adds nothing; above it the gain grows by 8 dB per unit, so 0.75 gives
    // 0.25 * 8 = 2 dB.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 0.5f, 0.0f }, Case { 0.75f, 2.0f }, Case { 1.0f, 4.0f } })
        EXPECT_NEAR(20.0f * std::log10(TransientShaper::presenceGainFor(c.attack)), c.dB, 1e-5f) << c.attack;
}

TEST(TransientShaper, NeutralKnobsPassTheSignal)
{
    TransientShaper shaper;
    shaper.prepare(44100.0, 512, 0.5f, 0.5f, 0.5f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int b = 0; b < 8; ++b)
    {
        std::vector<float> left(512), right(512);
        for (int i = 0; i < 512; ++i)
            left[(size_t) i] = right[(size_t) i] = noise(random);
        // Copied before the call because the shaper writes its result over the input.
        const auto original = left;
        float* channels[] = { left.data(), right.data() };
        shaper.process(channels, 512, 0.5f, 0.5f, 0.5f);
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR(left[(size_t) i], original[(size_t) i], 1e-5f) << b << " " << i;
        ASSERT_EQ(left, right);
    }
}

TEST(TransientShaper, PresencePeakFollowsTheAttackKnobBlockByBlock)
{
    TransientShaper boosted;
    boosted.prepare(44100.0, 4096, 1.0f, 0.5f, 0.5f);
    EXPECT_NEAR(toneGainDb(boosted, 4500.0, std::vector<float>(60, 1.0f)), 4.0, 0.3);

    // Turned back down, the peak flattens again.
    TransientShaper turnedDown;
    turnedDown.prepare(44100.0, 4096, 1.0f, 0.5f, 0.5f);
    std::vector<float> attacks(60, 0.5f);
    // Two blocks at full attack raise the peak, and the 58 at half have to bring it back; a gain
    // stuck at its prepared value would still measure near 4 dB.
    attacks[0] = attacks[1] = 1.0f;
    EXPECT_NEAR(toneGainDb(turnedDown, 4500.0, attacks), 0.0, 0.05);
}
