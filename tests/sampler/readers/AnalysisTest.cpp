/*
 * Checks onset detection, attack location and correlation on synthetic signals whose hit positions
 * are known in advance. The onset tests push a signal one sample at a time and compare either the
 * report times or, once per hop, the detection value with a slow direct computation. The attack
 * and correlation tests reset a Cdrum_replace, let analyse_sample fill slot 1 from interleaved
 * stereo, and then read the slot's results or search a mono history with transientDetection.
 * Output variables mostly start at values the test would reject, so a call that leaves them
 * unwritten fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "common/SamplerFixtures.h"
#include "sampler/CSnippet.h"
#include "sampler/OnsetDetector.h"

using namespace sampler_fixtures;

namespace
{
// Runs the detector over a signal; returns the sample indices at which it reported onsets.
std::vector<int> onsets(const std::vector<float>& signal, int hop = 256)
{
    // A new detector for each call keeps the state of one signal out of the next. The indices
    // collected are those of the push that reported, which comes later than the hit itself.
    OnsetDetector detector(hop);
    std::vector<int> at;
    for (size_t i = 0; i < signal.size(); ++i)
        if (detector.push(signal[i]))
            at.push_back(static_cast<int>(i));
    return at;
}

TEST(OnsetDetection, SilenceAndASteadySineGiveNoOnsets)
{
    EXPECT_TRUE(onsets(std::vector<float>(44100, 0.0f)).empty());
    std::vector<float> sine(44100);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * std::sin(2.0f * static_cast<float>(M_PI) * 220.0f * static_cast<float>(i) / 44100.0f);
    // Leave the detector's start-up (one analysis of zeros before the tone) aside.
    const auto found = onsets(sine);
    for (int at : found)
        EXPECT_LT(at, 256 * 4) << "onset inside a steady tone at " << at;
}

TEST(OnsetDetection, AClickIsReportedTwoAnalysesLater)
{
    // Index 5220 lies in hop 20, which covers 5120 to 5375. The frame of analysis 21 still
    // contains that hop as its older half, hence the two accepted results below.
    const int clickAt = 256 * 20 + 100;
    const auto found = onsets(click(256 * 40, clickAt, 0.8f));
    ASSERT_FALSE(found.empty());
    // The click lands in analysis 20 (0-based); its detection value peaks
    // there or in the next analysis, which overlaps it; the report follows
    // two analyses after the peak.
    const int analysis = found.front() / 256;
    EXPECT_GE(analysis, 22);
    EXPECT_LE(analysis, 23);
    // An analysis completes on the last sample of a hop, so a report can only fall on an index
    // such as 22 * 256 + 255 = 5887.
    EXPECT_EQ(found.front() % 256, 255);
}

// The detection value straight from its definition: high-frequency content
// times the complex-domain distance of each bin from its prediction by the
// two previous phases, over the spectrum of the last 2N samples (periodic
// Hann window, rotated by half a frame), by direct sums.
std::vector<double> referenceDetection(const std::vector<float>& signal, int N)
{
    const int M = 2 * N, bins = N + 1;
    std::vector<float> frame(static_cast<size_t>(M), 0.0f);
    std::vector<double> magnitudePrev(bins, 0.0), phase1(bins, 0.0), phase2(bins, 0.0), values;
    // A trailing piece shorter than N yields no value, just as the detector has no complete hop to
    // analyse there.
    for (size_t hop = 0; (hop + 1) * N <= signal.size(); ++hop)
    {
        // The newer half moves to the front before the next hop fills the back, so successive
        // frames overlap by N samples. The two ranges do not overlap, which keeps std::copy valid.
        std::copy(frame.begin() + N, frame.end(), frame.begin());
        std::copy(signal.begin() + hop * N, signal.begin() + (hop + 1) * N, frame.begin() + N);
        double hfc = 0.0, distance = 0.0;
        for (int k = 0; k < bins; ++k)
        {
            double re = 0.0, im = 0.0;
            for (int n = 0; n < M; ++n)
            {
                // The sum starts at the middle of the frame: with N = 256, n = 0 reads source 256
                // and n = 256 reads source 0. The window is indexed by source too, so its peak of
                // 1 stays on the middle sample.
                const int source = (n + N) % M;
                const float w = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * source / M)));
                const double x = static_cast<double>(frame[static_cast<size_t>(source)]) * w;
                re += x * std::cos(2.0 * M_PI * k * n / M);
                im -= x * std::sin(2.0 * M_PI * k * n / M);
            }
            const double m = std::hypot(re, im), phase = std::atan2(im, re);
            // This is the deviation from a constant phase advance. Phases 0.2, 0.5 and 0.8 give
            // 0.8 - 1.0 + 0.2 = 0. No unwrapping is needed, because the exponential below ignores
            // multiples of 2 pi.
            const double d = phase - 2.0 * phase1[k] + phase2[k];
            hfc += (k + 1) * m;
            // A bin that keeps its magnitude and its phase advance adds nothing. In the first
            // analysis magnitudePrev is zero, so each bin adds its whole magnitude.
            distance += std::abs(magnitudePrev[k] - m * std::exp(std::complex<double>(0.0, d)));
            // The older phase must be saved before phase1 is overwritten, and all three histories
            // change only after the distance has used them.
            phase2[k] = phase1[k];
            phase1[k] = phase;
            magnitudePrev[k] = m;
        }
        values.push_back(hfc * distance);
    }
    return values;
}

TEST(OnsetDetection, DetectionValuesFollowTheirDefinitionOnHitsInNoise)
{
    const int hop = 256;
    std::vector<float> signal(hop * 24, 0.0f);
    const auto floor = decaying_noise(static_cast<int>(signal.size()), 0.05f, 1.0f, 3u);
    std::copy(floor.begin(), floor.end(), signal.begin());
    // The bursts start at 700, 2600 and 4500, and the last one ends at 6000, inside the 6144
    // samples of the signal.
    for (int hit = 0; hit < 3; ++hit)
    {
        const auto burst = decaying_noise(1500, 0.8f, 0.997f, static_cast<unsigned>(hit + 5));
        for (size_t k = 0; k < burst.size(); ++k)
            signal[static_cast<size_t>(700 + hit * 1900) + k] += burst[k];
    }
    const auto expected = referenceDetection(signal, hop);
    OnsetDetector detector(hop);
    size_t analysis = 0;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        detector.push(signal[i]);
        // last_value is compared only when a hop is complete: i = 255 belongs to expected[0], i =
        // 511 to expected[1].
        if ((i + 1) % hop != 0)
            continue;
        const double want = expected[analysis];
        // The tolerance is mostly relative because the values grow with the signal's level; the
        // small absolute part covers values near zero.
        EXPECT_NEAR(detector.last_value(), want, 1e-4 * want + 1e-6) << "analysis " << analysis;
        ++analysis;
    }
    EXPECT_EQ(analysis, expected.size());
}

TEST(OnsetDetection, SeparateHitsAreEachReported)
{
    std::vector<float> signal(44100 * 2, 0.0f);
    for (int hit = 0; hit < 4; ++hit)
    {
        const auto burst = decaying_noise(4000, 0.7f, 0.998f, static_cast<unsigned>(hit + 1));
        std::copy(burst.begin(), burst.end(), signal.begin() + 10000 + hit * 20000);
    }
    const auto found = onsets(signal);
    ASSERT_GE(found.size(), 4u);
    for (int hit = 0; hit < 4; ++hit)
    {
        const int start = 10000 + hit * 20000;
        bool near = false;
        // A hit counts as found if a report comes within 1024 samples of its start. Additional
        // reports do not fail the test.
        for (int at : found)
            near = near || (at >= start && at < start + 256 * 4);
        EXPECT_TRUE(near) << "hit " << hit;
    }
}

TEST(AttackLocation, SampleStartingWithItsAttackGetsOffsetZero)
{
    Cdrum_replace analysis;
    analysis.resetReplacmentBuffers(2);
    std::vector<float> stereo;
    for (float v : decaying_noise(3000, 0.9f, 0.997f, 5))
    {
        stereo.push_back(v);
        stereo.push_back(v);
    }
    float level = 0.0f;
    int attack = -1;
    // The length passed is the number of interleaved values, 6000 here, while snippet_length is
    // expected in frames, 3000.
    analysis.analyse_sample(1, stereo.data(), static_cast<int>(stereo.size()), level, attack);
    EXPECT_EQ(attack, 0);
    EXPECT_GT(level, 0.5f);
    EXPECT_EQ(analysis.snippet_length[1], 3000);
    EXPECT_GE(analysis.snippet_peak[1], 0);
}

TEST(AttackLocation, SilentSampleHasLevelZero)
{
    Cdrum_replace analysis;
    analysis.resetReplacmentBuffers(2);
    std::vector<float> silent(2000, 0.0f);
    float level = 1.0f;
    int attack = -1;
    analysis.analyse_sample(1, silent.data(), 2000, level, attack);
    EXPECT_EQ(level, 0.0f);
    EXPECT_EQ(attack, 0);
    // A silent sample is marked by this negative peak position, whereas the audible sample above
    // must have one of at least zero.
    EXPECT_EQ(analysis.snippet_peak[1], -4000);
}

TEST(AttackLocation, FindsALateAttackInSilence)
{
    Cdrum_replace analysis;
    analysis.resetReplacmentBuffers(2);
    std::vector<float> stereo(2 * 3000, 0.0f);
    const auto burst = decaying_noise(2000, 0.8f, 0.997f, 9);
    for (int i = 0; i < 2000; ++i)
        stereo[static_cast<size_t>(2 * (1000 + i))] = stereo[static_cast<size_t>(2 * (1000 + i) + 1)] =
            burst[static_cast<size_t>(i)];
    float level = 0.0f;
    int attack = 0;
    analysis.analyse_sample(1, stereo.data(), 6000, level, attack);
    // The burst begins at value index 2000, which is frame 1000, so the attack is counted in
    // frames.
    EXPECT_NEAR(attack, 1000, 8);
}

TEST(AttackLocation, HistoryWithoutLateValuesGivesAttackZero)
{
    CSnippet snippet;
    std::vector<float> x(2303, 0.0f);
    // The only non-zero value sits at the very start of the history, so no later attack can be
    // found and attack must change from 99 to 0.
    x[10] = 0.9f;
    unsigned attack = 99;
    int positive = 0, negative = 0;
    bool inverted = true;
    snippet.transientDetection(x.data(), 2303, attack, positive, negative, inverted, 0, true, true, false, 1.1f);
    EXPECT_EQ(attack, 0u);
}

// The stem's hit is the sample itself, placed at a known position of the history.
struct Correlated
{
    Cdrum_replace analysis;
    std::vector<float> history;
    // The frame of history at which the sample begins. Only its first 2303 - 900 = 1403 frames
    // fit, so correlation has to work on a truncated hit.
    int placed = 900;
};

// Analyses the burst into slot 1 and then writes the same burst, times polarity, into the history.
// A polarity of -1 makes an exact inverted copy.
void prepare(Correlated& c, float polarity)
{
    c.analysis.resetReplacmentBuffers(2);
    const auto burst = decaying_noise(3000, 0.8f, 0.998f, 21);
    std::vector<float> stereo;
    for (float v : burst)
    {
        stereo.push_back(v);
        stereo.push_back(v);
    }
    float level = 0.0f;
    int attack = 0;
    c.analysis.analyse_sample(1, stereo.data(), static_cast<int>(stereo.size()), level, attack);
    c.history.assign(2303, 0.0f);
    for (int i = 0; c.placed + i < 2303; ++i)
        c.history[static_cast<size_t>(c.placed + i)] = polarity * burst[static_cast<size_t>(i)];
}

TEST(Correlation, MatchingHitCorrelatesNearlyOneAtItsOffset)
{
    Correlated c;
    prepare(c, 1.0f);
    unsigned attack = 0;
    int positive = 0, negative = 0;
    bool inverted = true;
    c.analysis.transientDetection(c.history.data(), 2303, attack, positive, negative, inverted, 1, true, false, false,
                                  1.1f);
    EXPECT_NEAR(attack, 900u, 8u);
    EXPECT_GT(c.analysis.best_positive, 0.9f);
    // The correlation offset must match exactly, while the attack estimate above may be off by 8
    // frames.
    EXPECT_EQ(positive, c.placed);
    EXPECT_FALSE(inverted);
}

TEST(Correlation, InvertedHitWinsTheNegativeSideAndTheVote)
{
    Correlated c;
    prepare(c, -1.0f);
    unsigned attack = 0;
    int positive = 0, negative = 0;
    bool inverted = false;
    // The same object sees the hit three times, with the argument after the slot number true only
    // for the first call. The polarity is checked after the third.
    for (int hit = 0; hit < 3; ++hit)
        c.analysis.transientDetection(c.history.data(), 2303, attack, positive, negative, inverted, 1, hit == 0, false,
                                      false, 1.1f);
    EXPECT_GT(c.analysis.best_negative, 0.9f);
    EXPECT_EQ(negative, c.placed);
    EXPECT_TRUE(inverted);
}

// analyse_sample is never called here, so neither slot 1 nor slot 50 holds a snippet. The offset
// must still be written, going from 7 to 0.
TEST(Correlation, SlotWithoutSnippetCorrelatesNothing)
{
    Cdrum_replace analysis;
    analysis.resetReplacmentBuffers(2);
    std::vector<float> x = decaying_noise(2303, 0.5f, 0.999f, 3);
    unsigned attack = 0;
    int positive = 7, negative = 7;
    bool inverted = false;
    analysis.transientDetection(x.data(), 2303, attack, positive, negative, inverted, 1, true, false, false, 1.1f);
    EXPECT_EQ(analysis.best_positive, 0.0f);
    EXPECT_EQ(positive, 0);
    analysis.transientDetection(x.data(), 2303, attack, positive, negative, inverted, 50, true, false, false, 1.1f);
    EXPECT_EQ(analysis.best_negative, 0.0f);
}
}
