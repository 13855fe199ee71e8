/*
 * Checks the delay that keeps the total latency constant: first the formula as a table, then the
 * line that applies it, then the flag that asks for a change. The line works in place and carries
 * samples from one process call to the next, which the second test uses to tell a cleared line
 * from a kept one.
 */
#include <gtest/gtest.h>

#include "processor/chain/CompensationDelay.h"

#include <vector>

TEST(CompensationDelay, MakesUpWhatTheRunningStagesLeaveOfTheTotalLatency)
{
    struct Case
    {
        bool gate, replacement;
        int lookahead, latency, delay;
    };
    // With neither stage running the delay is the whole sum, 441 + 3528 = 3969; a running stage
    // takes its own share off. With both running nothing is left, yet the expected delay is 1, not
    // 0.
    const Case cases[] = {
        { false, false, 441, 3528, 3969 }, { true, false, 441, 3528, 3528 },  { false, true, 441, 3528, 441 },
        { true, true, 441, 3528, 1 },      { false, false, 480, 3840, 4320 }, { true, false, 0, 1, 1 },
        { false, true, 2, 3528, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompensationDelay::required(c.gate, c.replacement, c.lookahead, c.latency), c.delay)
            << c.gate << c.replacement << " " << c.lookahead << " " << c.latency;
}

TEST(CompensationDelay, AChangedDelayClearsTheLineAndAnUnchangedOneKeepsIt)
{
    CompensationDelay delay;
    delay.prepare(4, 6, 16, 5);
    EXPECT_EQ(delay.getDelay(), 5);
    const auto run = [&delay](float value) {
        std::vector<float> left(8, value), right(8, value);
        float* channels[] = { left.data(), right.data() };
        delay.process(channels, 8);
        return left;
    };
    run(1.0f);
    delay.change(5);
    EXPECT_EQ(run(0.0f)[0], 1.0f); // still holds the ones
    run(1.0f);
    // A new length must not replay old audio: the first three outputs are zeros and the first 2.0
    // comes out at index 3.
    delay.change(3);
    EXPECT_EQ(delay.getDelay(), 3);
    const auto out = run(2.0f);
    EXPECT_EQ(out[2], 0.0f); // cleared, not the ones from before
    EXPECT_EQ(out[3], 2.0f);
}

TEST(CompensationDelay, ARequestIsTakenOnce)
{
    CompensationDelay delay;
    delay.prepare(441, 3528, 64, 3969);
    EXPECT_FALSE(delay.takeChangeRequest());
    delay.requestChange();
    delay.requestChange();
    EXPECT_TRUE(delay.takeChangeRequest());
    EXPECT_FALSE(delay.takeChangeRequest());
    delay.requestChange();
    delay.prepare(441, 3528, 64, 3969); // a preparation settles it
    EXPECT_FALSE(delay.takeChangeRequest());
}
