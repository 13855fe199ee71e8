/*
 * Checks a delay line that writes each block into a ring and reads it back a set number of samples
 * later. prepare sizes the ring and resets the delay to 0, so the tests set the delay after it and
 * before processBlock.
 */
#include <gtest/gtest.h>

#include "processor/DelayProcessor.h"

TEST(DelayProcessor, RingHoldsTwoSecondsPlusABlock)
{
    DelayProcessor delay;
    delay.prepare(44100.0, 512, 2);
    // 2 × 44100 + 512 = 88712. The extra block leaves room for a full two-second delay while a
    // whole block is being written.
    EXPECT_EQ(delay.getRingSize(), 88712);
    EXPECT_EQ(delay.delay, 0);
    EXPECT_EQ(delay.getWritePosition(), 0);
}

TEST(DelayProcessor, OutputIsTheInputDelayedAcrossBlocksAndTheWrap)
{
    for (const int blockSize : { 64, 100, 512 })
    {
        SCOPED_TRACE(blockSize);
        DelayProcessor delay;
        // The low rate makes the ring wrap within the 60 blocks: at block size 64 it holds 2064
        // samples and 3840 pass through.
        delay.prepare(1000.0, blockSize, 2); // small ring: 2000 + block
        // Longer than the blocks of 64 and 100 but shorter than 512, so the delayed sample comes
        // from an earlier block in some runs and from the same block in others.
        delay.delay = 333;
        juce::AudioBuffer<float> in(2, blockSize), out(2, blockSize);
        int t = 0;
        for (int block = 0; block < 60; ++block)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // Each sample holds its own time plus 1, so that the first one differs from the
                // silence before it: the output at time 333 must be 1.
                in.setSample(0, i, (float) (t + i + 1));
                in.setSample(1, i, -(float) (t + i + 1));
            }
            delay.processBlock(in, out);
            for (int i = 0; i < blockSize; ++i)
            {
                const int source = t + i - 333;
                const float expected = source >= 0 ? (float) (source + 1) : 0.0f;
                ASSERT_EQ(out.getSample(0, i), expected) << "t=" << t + i;
                ASSERT_EQ(out.getSample(1, i), -expected);
            }
            t += blockSize;
        }
    }
}

TEST(DelayProcessor, InPlaceWithZeroDelayPassesThrough)
{
    DelayProcessor delay;
    delay.prepare(44100.0, 16, 1);
    juce::AudioBuffer<float> buffer(1, 16);
    for (int i = 0; i < 16; ++i)
        buffer.setSample(0, i, (float) i);
    // Input and output are the same buffer, so a sample has to be stored in the ring before its
    // place is overwritten.
    delay.processBlock(buffer, buffer);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(buffer.getSample(0, i), (float) i);
}

TEST(DelayProcessor, ChannelsBeyondThePreparedCountAreNotWritten)
{
    DelayProcessor delay;
    delay.prepare(44100.0, 8, 1);
    juce::AudioBuffer<float> in(2, 8), out(2, 8);
    in.clear();
    out.clear();
    // A marker in the second channel, which prepare was not told about; silence written there
    // would wipe it out.
    out.setSample(1, 3, 7.0f);
    delay.processBlock(in, out);
    EXPECT_EQ(out.getSample(1, 3), 7.0f);
}
