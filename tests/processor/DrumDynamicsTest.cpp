/*
 * Checks a transient shaper that runs four envelope followers over the signal, turns their values
 * into one gain per sample and applies it to the first two channels. SetSampleRate and Initialize
 * set the follower coefficients, resizeBuffers makes room for a block, and Process then fills the
 * envelopes and scales the audio in place. The tests cover these steps apart, as coefficients and
 * as the pure function gainFor, and then together on synthetic hits.
 */
#include <gtest/gtest.h>

#include "processor/chain/DrumDynamics.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
// Silence up to sample at, then a burst that starts at 0.9, changes sign every sample and falls by
// a factor e every 200 samples.
std::vector<float> clickAfterSilence(int n, int at)
{
    std::vector<float> x((size_t) n, 0.0f);
    for (int i = at; i < n; ++i)
        x[(size_t) i] = 0.9f * std::exp(-(float) (i - at) / 200.0f) * (((i - at) % 2) ? -1.0f : 1.0f);
    return x;
}
}

TEST(DrumDynamics, NeutralKnobsLeaveTheSignalBitForBit)
{
    DrumDynamics shaper;
    shaper.SetSampleRate(44100.0);
    shaper.resizeBuffers(512);
    shaper.Initialize(0.5f, 0.5f, 0.5f);
    auto left = clickAfterSilence(512, 100);
    auto right = left;
    const auto original = left;
    float* channels[] = { left.data(), right.data() };
    shaper.Process(channels, 2, 512);
    // Compares the bytes, which is stricter than ==: even a zero that changed its sign would fail.
    EXPECT_EQ(0, std::memcmp(left.data(), original.data(), original.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(right.data(), original.data(), original.size() * sizeof(float)));
}

TEST(DrumDynamics, CoefficientsAt441kHz)
{
    DrumDynamics shaper;
    shaper.SetSampleRate(44100.0);
    shaper.Initialize(0.5f, 0.5f, 0.5f);
    // With omega = 2π / 44100 = 1.4248e-4 this is 8 × omega / (1/512 + 1e-8) = 0.58358, the
    // formula that the 96 kHz test below spells out.
    EXPECT_NEAR(shaper.followers[0].attack, 0.58358f, 1e-4);
    EXPECT_NEAR(shaper.followers[0].release, 1.3667e-4f, 1e-7);
    EXPECT_NEAR(shaper.followers[1].attack, 4.6874e-3f, 1e-6);
    EXPECT_NEAR(shaper.followers[2].attack, 0.013821f, 1e-5);
    EXPECT_NEAR(shaper.followers[2].releaseTime, 0.65975f, 1e-4);
    EXPECT_NEAR(shaper.followers[2].release, 2.1595e-4f, 1e-7);
    EXPECT_NEAR(shaper.followers[3].attack, 9.1184e-3f, 1e-6);
    EXPECT_NEAR(shaper.followers[3].releaseTime, 0.28717f, 1e-4);
    EXPECT_NEAR(shaper.followers[3].leaky, 2.4806e-5f, 1e-8);
    EXPECT_NEAR(shaper.followers[0].leak, 1.000005f, 1e-7);
}

TEST(DrumDynamics, KnobExtremesChangeTheTimes)
{
    DrumDynamics shaper;
    shaper.SetSampleRate(44100.0);
    // The middle knob stays neutral while the outer two go to their upper end, so the times here
    // differ from those at 0.5: releaseTime of follower 2 rises from 0.65975 to 2.297.
    shaper.Initialize(1.0f, 0.5f, 1.0f);
    EXPECT_NEAR(shaper.followers[1].attackTime, 0.8467f, 1e-3);
    EXPECT_NEAR(shaper.followers[0].releaseTime, 1.0622f, 1e-3);
    EXPECT_NEAR(shaper.followers[1].releaseTime, 1.0622f, 1e-3);
    EXPECT_NEAR(shaper.followers[2].releaseTime, 2.297f, 1e-3);
    EXPECT_NEAR(shaper.followers[3].releaseTime, 1.0f, 1e-4);
}

TEST(DrumDynamics, NewSampleRateRecomputesEveryCoefficient)
{
    DrumDynamics shaper;
    shaper.SetSampleRate(44100.0);
    shaper.SetSampleRate(96000.0);
    const float omega = (float) (2.0 * M_PI / 96000.0);
    // Initialize is not called here: SetSampleRate by itself must leave usable coefficients. The
    // attack falls from 0.58358 at 44.1 kHz to about 0.2681, in proportion to the rate.
    EXPECT_FLOAT_EQ(shaper.followers[0].attack, 8.0f * omega / (1.0f / 512.0f + 1e-8f));
}

TEST(DrumDynamics, UnchangedKnobsKeepCoefficientsBitIdentical)
{
    DrumDynamics shaper;
    shaper.SetSampleRate(48000.0);
    shaper.Initialize(0.8f, 0.3f, 0.5f);
    // Attack and release of follower k sit side by side, at 2k and 2k + 1. They are compared
    // exactly, since setting the same knobs again must not let them drift.
    float before[8];
    for (int k = 0; k < 4; ++k)
    {
        before[2 * k] = shaper.followers[k].attack;
        before[2 * k + 1] = shaper.followers[k].release;
    }
    shaper.Initialize(0.8f, 0.3f, 0.5f);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(before[2 * k], shaper.followers[k].attack);
        EXPECT_EQ(before[2 * k + 1], shaper.followers[k].release);
    }
}

TEST(DrumDynamics, GainFormula)
{
    // Silence or tiny envelopes: gain 1.
    EXPECT_EQ(DrumDynamics::gainFor(0, 0, 0, 0, 1.0f, 1.0f), 1.0f);
    // 5e-6 is below the 1e-5 floor, so it counts as silence even with both amounts at full.
    // Without the floor, the ratio of two tiny envelopes could give a large gain.
    EXPECT_EQ(DrumDynamics::gainFor(5e-6f, 0, 0, 0, 1.0f, 1.0f), 1.0f);
    // Pure transient (e1 = 0), attack full: (1 + 1)^3 = 8.
    EXPECT_FLOAT_EQ(DrumDynamics::gainFor(0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f), 8.0f);
    // Attack 0: ga = 1 - t, cut to silence for a pure transient.
    EXPECT_FLOAT_EQ(DrumDynamics::gainFor(0.5f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f), 0.0f);
    // Sustain measure with no transient.
    EXPECT_FLOAT_EQ(DrumDynamics::gainFor(0.5f, 0.5f, 0.2f, 0.4f, 0.0f, 1.0f), 1.5f * 1.5f * 1.5f);
}

TEST(DrumDynamics, FullAttackBoostsTheOnsetAndZeroAttackCutsIt)
{
    // Each run has its own shaper, so both settings start from the same envelope state.
    const auto run = [](float attack) {
        DrumDynamics shaper;
        shaper.SetSampleRate(44100.0);
        shaper.resizeBuffers(512);
        shaper.Initialize(attack, 0.5f, 0.5f);
        auto x = clickAfterSilence(512, 100);
        float* channels[] = { x.data() };
        shaper.Process(channels, 1, 512);
        return x;
    };
    const auto dry = clickAfterSilence(512, 100);
    const auto boosted = run(1.0f);
    const auto cut = run(0.0f);
    // Sample 104 is four samples after the onset, where the dry level is 0.9 × e^(-4/200) ≈ 0.882.
    // The boosted one must exceed about 2.65 and the cut one stay under about 0.44.
    EXPECT_GT(std::abs(boosted[104]), 3.0f * std::abs(dry[104]));
    EXPECT_LT(std::abs(cut[104]), 0.5f * std::abs(dry[104]));
}

TEST(DrumDynamics, SecondChannelGetsTheSameGainAndAThirdIsUntouched)
{
    DrumDynamics shaper;
    shaper.SetSampleRate(44100.0);
    shaper.resizeBuffers(256);
    shaper.Initialize(1.0f, 0.0f, 0.5f);
    auto a = clickAfterSilence(256, 10);
    std::vector<float> b(256, 0.25f), c(256, 0.25f);
    const auto dry = a;
    float* channels[] = { a.data(), b.data(), c.data() };
    shaper.Process(channels, 3, 256);
    for (int i = 0; i < 256; ++i)
    {
        // The first ten samples of the click are 0 and show no gain, so they are left out of the
        // division. Elsewhere wet / dry is the gain, and it has to agree between the channels.
        if (dry[(size_t) i] != 0.0f)
        {
            EXPECT_FLOAT_EQ(b[(size_t) i] / 0.25f, a[(size_t) i] / dry[(size_t) i]);
        }
        EXPECT_EQ(c[(size_t) i], 0.25f);
    }
}

TEST(DrumDynamics, EverySampleGetsTheGainOfItsEnvelopes)
{
    // Hits, decays and silence, so envelopes pass through 0, below the 1e-5
    // floor and up to full scale; 509 samples leave a remainder after groups of four.
    const int n = 509;
    // The hit at 151 overwrites all but the first sample of the one at 150, which gives two onsets
    // in a row. The gaps, such as samples 241 to 399, are silent.
    std::vector<float> dry((size_t) n, 0.0f);
    for (const int at : { 3, 150, 151, 400 })
        for (int i = at; i < std::min(n, at + 90); ++i)
            dry[(size_t) i] = 0.95f * std::exp(-(float) (i - at) / 25.0f) * (((i - at) % 3) ? -1.0f : 1.0f);
    for (const auto& knobs : { std::pair { 0.9f, 0.2f }, std::pair { 0.1f, 0.8f }, std::pair { 1.0f, 1.0f } })
    {
        DrumDynamics shaper;
        shaper.SetSampleRate(44100.0);
        shaper.resizeBuffers(n);
        shaper.Initialize(knobs.first, knobs.second, 0.5f);
        auto left = dry;
        std::vector<float> right((size_t) n);
        for (int i = 0; i < n; ++i)
            right[(size_t) i] = 0.5f - 0.001f * (float) i;
        const auto rightDry = right;
        float* channels[] = { left.data(), right.data() };
        shaper.Process(channels, 2, n);
        int floored = 0;
        for (int i = 0; i < n; ++i)
        {
            const auto k = (size_t) i;
            // Process leaves its envelopes in env, so each gain can be worked out again one sample
            // at a time. The comparison is exact: samples handled in groups must give the same
            // bits as gainFor.
            const float g = DrumDynamics::gainFor(shaper.env[0][k], shaper.env[1][k], shaper.env[2][k],
                                                  shaper.env[3][k], shaper.attackAmount, shaper.sustainAmount);
            ASSERT_EQ(left[k], dry[k] * g) << knobs.first << " at " << i;
            ASSERT_EQ(right[k], rightDry[k] * g) << knobs.first << " at " << i;
            floored += shaper.env[2][k] < 1e-5f ? 1 : 0;
        }
        // Makes sure that the input really took some envelopes below the floor; otherwise that
        // branch would go unchecked.
        EXPECT_GT(floored, 0);
    }
}
