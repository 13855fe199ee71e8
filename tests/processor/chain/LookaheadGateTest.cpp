/*
 * Drives a look-ahead gate with hand-picked levels and checks its states, gains, delay and block
 * levels. Apart from the coefficient test, which needs no instance, the tests prepare a gate of
 * their own, because ring contents, state and gain carry over from one process call to the next.
 * The state tests go through judge, which lines the trace up with the levels, while the delay and
 * block-size tests hand over longer blocks and compare the audio itself.
 */
#include <gtest/gtest.h>

#include "processor/chain/LookaheadGate.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
using State = LookaheadGate::State;

// The two vectors run in parallel: entry i of both was read after the same one-sample block.
struct Trace
{
    std::vector<State> states;
    std::vector<float> gains;
};

// Feeds the levels one per block (both channels), then the look-ahead's worth
// of silence: the gate judges each value that long after it arrives, so it
// ends having judged exactly the given levels. Entry i of the trace is the
// gate after judging level i.
Trace judge(LookaheadGate& gate, std::vector<float> levels, const LookaheadGate::Settings& settings)
{
    // Taken before the padding goes on, since this is the length the trace is cut back to.
    const size_t count = levels.size();
    levels.insert(levels.end(), (size_t) gate.getLookaheadSamples(), 0.0f);
    Trace trace;
    for (const float level : levels)
    {
        float left = level, right = level;
        float* channels[] = { &left, &right };
        gate.process(channels, 1, settings);
        trace.states.push_back(gate.getState());
        trace.gains.push_back(gate.getGain());
    }
    // With 8 levels and a look-ahead of 441 the loop makes 449 entries. The first 441 belong to
    // what the ring held before these levels, so they are dropped and the last 8 stay.
    trace.states.erase(trace.states.begin(), trace.states.end() - (long) count);
    trace.gains.erase(trace.gains.begin(), trace.gains.end() - (long) count);
    return trace;
}
}

TEST(LookaheadGate, CoefficientsFollowTheTimesAndTheRate)
{
    struct Case
    {
        double rate, ms;
        float attack, release;
    };
    // 10 ms at 44.1 kHz is 441 samples and 100 ms at 48 kHz is 4800, hence the exponents. A time
    // or a rate of zero must give 1 for the attack and 0 for the release, a jump within one
    // sample, and never a division by zero.
    const Case cases[] = {
        { 44100.0, 10.0, (float) (1.0 - std::exp(-1.0 / 441.0)), (float) std::exp(-1.0 / 441.0) },
        { 48000.0, 100.0, (float) (1.0 - std::exp(-1.0 / 4800.0)), (float) std::exp(-1.0 / 4800.0) },
        { 44100.0, 0.0, 1.0f, 0.0f },
        { 0.0, 10.0, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(LookaheadGate::attackCoefficient(c.rate, c.ms), c.attack) << c.rate << " " << c.ms;
        EXPECT_FLOAT_EQ(LookaheadGate::releaseCoefficient(c.rate, c.ms), c.release) << c.rate << " " << c.ms;
    }
}

TEST(LookaheadGate, WalksClosedAttackHoldReleaseClosed)
{
    LookaheadGate gate;
    gate.prepare(44100.0, 16);
    // -20 dB threshold; the gain jumps to 1, the hold lasts 2 samples, the release closes at once.
    const LookaheadGate::Settings settings { -20.0f, 1.0f, 0.0f, 2 };
    const auto trace = judge(gate, { 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f }, settings);
    const std::vector<State> expected { State::closed, State::attack,  State::hold,   State::hold,
                                        State::hold,   State::release, State::closed, State::attack };
    EXPECT_EQ(trace.states, expected);
    // The gain moves one step after the state does: the level at index 1 switches to attack with
    // the gain still 0, and index 2 brings it to 1 and enters hold. Likewise release is entered at
    // index 5 with the gain still 1, and index 6 closes it.
    const std::vector<float> gains { 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f };
    EXPECT_EQ(trace.gains, gains);
}

TEST(LookaheadGate, ReleaseFallsByItsCoefficientAndASoundReopensIt)
{
    LookaheadGate gate;
    gate.prepare(44100.0, 16);
    const LookaheadGate::Settings settings { -20.0f, 1.0f, 0.5f, 0 };
    const auto trace = judge(gate, { 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f }, settings);
    const std::vector<State> expected { State::attack,  State::hold,    State::release,
                                        State::release, State::release, State::attack };
    EXPECT_EQ(trace.states, expected);
    // Entering release leaves the gain at 1, then each step halves it to 0.5 and 0.25. The sound
    // at the end switches back to attack from 0.25, without the gate closing first; the gain would
    // rise only on the step after.
    const std::vector<float> gains { 0.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.25f };
    EXPECT_EQ(trace.gains, gains);
}

TEST(LookaheadGate, PathIsDelayedByTheLookaheadAcrossBlocks)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        LookaheadGate gate;
        gate.prepare(rate, 256);
        const int lookahead = gate.getLookaheadSamples();
        EXPECT_EQ(lookahead, rate == 44100.0 ? 441 : 480);
        // Always open; once the smoothed gain has settled the output is the input L samples late.
        const LookaheadGate::Settings open { -100.0f, 1.0f, 0.0f, 0 };
        std::vector<float> out;
        int t = 0;
        // The sizes add up to 1639 samples, none above the prepared 256, and the uneven ones shift
        // where later blocks start relative to the ring.
        for (const int n : { 256, 100, 3, 256, 256, 256, 256, 256 })
        {
            std::vector<float> left((size_t) n), right((size_t) n);
            // The ramp goes on across blocks and starts at 0.001 rather than 0, so a misplaced
            // sample shows up as a wrong value and the first real one differs from the silence
            // before it.
            for (int i = 0; i < n; ++i)
                left[(size_t) i] = right[(size_t) i] = 0.001f * (float) (t + i + 1);
            float* channels[] = { left.data(), right.data() };
            gate.process(channels, n, open);
            out.insert(out.end(), left.begin(), left.end());
            t += n;
        }
        // The 400 samples past the look-ahead leave the gain time to settle; at 48 kHz the
        // comparison runs from index 880 to 1638.
        for (int i = lookahead + 400; i < t; ++i)
            ASSERT_NEAR(out[(size_t) i], 0.001f * (float) (i - lookahead + 1), 1e-4f) << rate << " at " << i;
        for (int i = 0; i < lookahead; ++i)
            ASSERT_EQ(out[(size_t) i], 0.0f);
    }
}

TEST(LookaheadGate, BlockLevelsAreThePeakAndTheMeanSmoothedGain)
{
    LookaheadGate gate;
    gate.prepare(44100.0, 64);
    const LookaheadGate::Settings closed { 0.0f, 1.0f, 0.0f, 0 };
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    // The only sound is negative, so the peak must come from the magnitude. It is reported in the
    // block in which it arrives, although the path holds it back by more than these 64 samples. At
    // about -2.5 dB it also lies below the 0 dB threshold, so the mean gain stays 0.
    left[5] = -0.75f;
    float* channels[] = { left.data(), right.data() };
    const auto levels = gate.process(channels, 64, closed);
    EXPECT_FLOAT_EQ(levels.peak, 0.75f);
    EXPECT_FLOAT_EQ(levels.meanGain, 0.0f);
}

TEST(LookaheadGate, PreparationRestartsTheGainButKeepsTheState)
{
    LookaheadGate gate;
    gate.prepare(44100.0, 16);
    const LookaheadGate::Settings settings { -20.0f, 1.0f, 0.0f, 1000 };
    // Run for its effect on the gate, the trace being unused: the second level leaves it in hold
    // with the gain at 1.
    judge(gate, { 1.0f, 1.0f }, settings);
    ASSERT_EQ(gate.getState(), State::hold);
    gate.prepare(48000.0, 32);
    EXPECT_EQ(gate.getState(), State::hold);
    EXPECT_EQ(gate.getGain(), 0.0f);
    EXPECT_EQ(gate.getLookaheadSamples(), 480);
}

TEST(LookaheadGate, BlockSizesLeaveTheOutputBitForBit)
{
    // Bursts that open, hold and release the gate, through blocks of one
    // sample and through blocks up to the prepared size that wrap the rings
    // at different places.
    const int total = 6000;
    std::vector<float> left((size_t) total), right((size_t) total);
    for (int i = 0; i < total; ++i)
    {
        // Stretches of 700 samples alternate between 0.5 and 0.001, on either side of the -30 dB
        // threshold, which is about 0.032.
        const float burst = (i / 700) % 2 == 0 ? 0.5f : 0.001f;
        left[(size_t) i] = burst * (float) std::sin(0.05 * i);
        right[(size_t) i] = -0.5f * left[(size_t) i] + 0.0001f * (float) (i % 7);
    }
    const LookaheadGate::Settings settings { -30.0f, LookaheadGate::attackCoefficient(44100.0, 1.0),
                                             LookaheadGate::releaseCoefficient(44100.0, 1.0), 100 };
    const auto run = [&](const std::vector<int>& sizes) {
        LookaheadGate gate;
        gate.prepare(44100.0, 512);
        // Processing works in place, so every run takes fresh copies of the input along with a new
        // gate.
        auto a = left, b = right;
        for (int start = 0, k = 0; start < total; ++k)
        {
            // The sizes repeat in turn and the last block is cut to what remains: blocks of 512
            // reach 5632 after eleven rounds, so the twelfth has 368 samples.
            const int n = std::min(sizes[(size_t) k % sizes.size()], total - start);
            float* channels[] = { a.data() + start, b.data() + start };
            gate.process(channels, n, settings);
            start += n;
        }
        return std::pair { a, b };
    };
    const auto reference = run({ 1 });
    for (const auto& sizes : { std::vector<int> { 512 }, std::vector<int> { 97, 512, 3, 300 } })
    {
        const auto out = run(sizes);
        // Compared without a tolerance, as splitting the audio differently must not change a
        // single rounding.
        EXPECT_EQ(out.first, reference.first) << sizes.size();
        EXPECT_EQ(out.second, reference.second) << sizes.size();
    }
    // The bursts did move the gate: some output is gated, some passes.
    EXPECT_GT(*std::max_element(reference.first.begin(), reference.first.end()), 0.4f);
    // Counting starts at 2000 to leave out the zeros that the empty look-ahead ring puts at the
    // start, which would reach 100 on their own.
    EXPECT_GT(std::count_if(reference.first.begin() + 2000, reference.first.end(),
                            [](float x) { return std::abs(x) < 1e-6f; }),
              100);
}
