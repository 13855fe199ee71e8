/*
 * Checks the rings behind the stem display, which take one value per block, and the delay that
 * lines the input peaks up with the replacement. Writers store at the current index and then move
 * it on, wrapping at the point count, so the tests look at both the slots and the index
 * afterwards.
 */
#include <gtest/gtest.h>

#include "processor/chain/StemDisplayTaps.h"

#include <vector>

TEST(StemDisplayTaps, InputDelayIsTwiceTheReplacementLatencyInValues)
{
    // 3528 frames at 44.1 kHz are 80 ms, and twice that is 7056; at 48 kHz the same 80 ms give 2 *
    // 3840 = 7680.
    EXPECT_EQ(StemDisplayTaps::inputDelayFor(44100.0), 7056);
    EXPECT_EQ(StemDisplayTaps::inputDelayFor(48000.0), 7680);
    StemDisplayTaps taps;
    taps.prepare(48000.0);
    EXPECT_EQ(taps.inputPeaks.size(), StemDisplayTaps::defaultPoints + 7680);
    EXPECT_EQ(taps.getPoints(), StemDisplayTaps::defaultPoints);
}

TEST(StemDisplayTaps, InputPeakComesOutAReplacementLatencyLater)
{
    StemDisplayTaps taps;
    taps.prepare(44100.0);
    const int n = 256;
    // Stays -1 if no sound arrives within 20 blocks, which fails the comparison below.
    int firstBlockWithSound = -1;
    for (int b = 0; b < 20 && firstBlockWithSound < 0; ++b)
    {
        std::vector<float> left((size_t) n, 0.0f), right((size_t) n, 0.0f);
        if (b == 0)
            left[0] = right[0] = 1.0f;
        const float* channels[] = { left.data(), right.data() };
        if (taps.delayInput(channels, n) > 0.0f)
            firstBlockWithSound = b;
    }
    // 3528 frames at 44.1 kHz lie in the block of frames 3328..3583.
    EXPECT_EQ(firstBlockWithSound, 3528 / n);
}

TEST(StemDisplayTaps, GateBlocksFillTheRingAndWrapAtThePointCount)
{
    StemDisplayTaps taps;
    taps.setPoints(3);
    for (int b = 0; b < 4; ++b)
        taps.addGateBlock(0.1f * (float) (b + 1), 0.5f);
    // The fourth block wraps onto slot 0 and replaces 0.1 with 0.4; slot 1 still holds 0.2 and is
    // the next to be written.
    EXPECT_EQ(taps.gateDisplayIndex.load(), 1);
    EXPECT_FLOAT_EQ(taps.gatePeaks[0], 0.4f);
    EXPECT_FLOAT_EQ(taps.gatePeaks[1], 0.2f);
    EXPECT_FLOAT_EQ(taps.gateGains[2], 0.5f);
}

TEST(StemDisplayTaps, AReplacementBlockMovesTheMarksOnAndClearsTheNextSlot)
{
    StemDisplayTaps taps;
    taps.prepare(44100.0);
    taps.setPoints(4);
    // Stands for a mark left from an earlier round: moving on to slot 1 must wipe it, or it would
    // show up as a new trigger.
    taps.triggerMarks.set(1, 0.9f);
    taps.addTriggerMark(0.6f);
    taps.addReplacementBlock(0.3f);
    EXPECT_FLOAT_EQ(taps.triggerMarks[0], 0.6f);
    EXPECT_FLOAT_EQ(taps.triggerMarks[1], 0.0f);
    EXPECT_EQ(taps.triggerWriteIndex.load(), 1);
    EXPECT_FLOAT_EQ(taps.inputPeaks[0], 0.3f);
    EXPECT_EQ(taps.inputPeaksIndex.load(), 1);
    taps.addTriggerMark(0.2f);
    EXPECT_FLOAT_EQ(taps.triggerMarks[1], 0.2f);
}

TEST(StemDisplayTaps, ChangingThePointCountKeepsHistoryAndIndicesInRange)
{
    StemDisplayTaps taps;
    taps.setPoints(10);
    for (int b = 0; b < 9; ++b)
        taps.addGateBlock((float) b, 1.0f);
    taps.setPoints(4);
    EXPECT_EQ(taps.gatePeaks.size(), 4);
    EXPECT_FLOAT_EQ(taps.gatePeaks[3], 3.0f);
    // Nine blocks left the index at 9, outside a ring of four, so it is folded back to 1. The
    // counts after this are clamped, 0 to 1 and 1048576 to maxPoints.
    EXPECT_EQ(taps.gateDisplayIndex.load(), 9 % 4);
    taps.setPoints(0);
    EXPECT_EQ(taps.getPoints(), 1);
    taps.setPoints(1 << 20);
    EXPECT_EQ(taps.getPoints(), StemDisplayTaps::maxPoints);
}
