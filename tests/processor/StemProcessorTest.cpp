/*
 * Tests one stem's processing chain by itself: latency, gate, high-pass, shaper, display history
 * and MIDI notes, plus the delay line that evens out latency. Most tests build a StemProcessor
 * with a stem index, prepare it, switch stages on and pass blocks through in place. The index
 * matters because it decides which filters and stages a stem has. MIDI goes to the buffer handed
 * to the latest processBlock call, so the tests run a block before sending a note.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "processor/StemProcessor.h"

#include <cmath>

namespace
{
// An at outside the block, such as -1, gives plain silence.
juce::AudioBuffer<float> impulseBlock(int n, int at, float value = 1.0f)
{
    juce::AudioBuffer<float> b(2, n);
    b.clear();
    if (at >= 0 && at < n)
    {
        b.setSample(0, at, value);
        b.setSample(1, at, value);
    }
    return b;
}

}

TEST(StemProcessor, LookaheadAndReplacementLatencyFollowTheRate)
{
    struct Case
    {
        double rate;
        int lookahead;
        int replacement;
    };
    // The look-ahead is 10 ms and the replacement latency 80 ms: 441 and 3528 samples at 44.1 kHz.
    for (const auto& c : { Case { 44100.0, 441, 3528 }, Case { 48000.0, 480, 3840 }, Case { 88200.0, 882, 7056 },
                           Case { 96000.0, 960, 7680 } })
    {
        StemProcessor stem(0);
        stem.prepareToPlay(c.rate, 512);
        EXPECT_EQ(stem.getLookaheadSamples(), c.lookahead) << c.rate;
        EXPECT_EQ(stem.getReplacementLatency(), c.replacement) << c.rate;
    }
}

TEST(StemProcessor, CompensationDelayTable)
{
    struct Case
    {
        int stem;
        bool gate;
        bool replacement;
        int delay;
    };
    // The total to make up is 441 + 3528 = 3969, and a running stage takes off its own part: the
    // gate leaves 3528, replacement on the kick 441. With both on nothing would remain, yet the
    // line still delays by 1. Stems 2, 3 and 6 ignore the replacement switch, so stem 3 with both
    // on keeps 3528.
    const Case cases[] = {
        { 0, false, false, 3969 }, { 0, true, false, 3528 }, { 0, false, true, 441 },
        { 0, true, true, 1 },      { 1, true, true, 1 },     { 1, false, true, 441 },
        { 2, false, true, 3969 },  { 3, true, true, 3528 },  { 6, false, true, 3969 },
    };
    for (const auto& c : cases)
    {
        StemProcessor stem(c.stem);
        stem.prepareToPlay(44100.0, 512);
        stem.setGateEnabled(c.gate);
        stem.setKestrovaEnabled(c.replacement);
        EXPECT_EQ(stem.getCompensationDelay(), c.delay)
            << "stem " << c.stem << " gate " << c.gate << " repl " << c.replacement;
    }
}

TEST(StemProcessor, StemLeavesTheChainAtTheTotalLatencyWhateverStagesAreOn)
{
    // A step from silence. Gate off: the delay line alone gives L + E.
    // Gate on: its own L plus a line of E; the gate's first open sample is
    // still at gain 0, so the first sound comes one sample later.
    for (const bool gate : { false, true })
    {
        // Stem 3 has no high-pass, so a constant level passes through as it is.
        StemProcessor stem(3);
        stem.prepareToPlay(44100.0, 512);
        stem.setGateAttack(0.0f);
        stem.setGateEnabled(gate);
        int first = -1;
        // Ten blocks are 5120 samples, enough to reach past 3970. If no sound ever came, first
        // would stay -1 and fail.
        for (int b = 0; b < 10 && first < 0; ++b)
        {
            juce::AudioBuffer<float> block(2, 512);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(block.getWritePointer(c), 0.5f, 512);
            stem.processBlock(block, nullptr);
            for (int i = 0; i < 512 && first < 0; ++i)
                if (block.getSample(0, i) != 0.0f)
                    first = b * 512 + i;
        }
        // 3969 is sample 385 of block 7, as 7 x 512 = 3584.
        EXPECT_EQ(first, gate ? 3970 : 3969) << "gate " << gate;
    }
}

TEST(StemProcessor, OnlySnareHiHatRideAndCrashAreHighPassed)
{
    for (int index = 0; index < 7; ++index)
    {
        StemProcessor stem(index);
        stem.prepareToPlay(44100.0, 512);
        // In stem order these are snare, hi-hat, ride and crash; kick, toms and other pass
        // unfiltered.
        EXPECT_EQ(stem.hasHighPass(), index == 1 || index == 2 || index == 4 || index == 5) << index;
    }
}

TEST(StemProcessor, HighPassCornerIs90HzOnTheSnare)
{
    const auto gainAt = [](int index, double frequency) {
        StemProcessor stem(index);
        stem.prepareToPlay(44100.0, 4096);
        double in = 0.0, out = 0.0;
        for (int b = 0; b < 8; ++b)
        {
            juce::AudioBuffer<float> block(2, 4096);
            for (int i = 0; i < 4096; ++i)
            {
                // The phase counts on across blocks, since a jump at each block start would add
                // energy at other frequencies.
                const float x = (float) std::sin(2.0 * M_PI * frequency * (b * 4096 + i) / 44100.0);
                block.setSample(0, i, x);
                block.setSample(1, i, x);
            }
            // The first four blocks, 16384 samples, let the 3969-sample latency and the filter's
            // settling pass. The input is measured before processBlock because that call
            // overwrites the block.
            if (b >= 4)
                in += block.getRMSLevel(0, 0, 4096);
            stem.processBlock(block, nullptr);
            if (b >= 4)
                out += block.getRMSLevel(0, 0, 4096);
        }
        return 20.0 * std::log10(out / in);
    };
    // -3.01 dB is half the power, which marks the corner: 90 Hz for the snare, 150 Hz for the
    // hi-hat.
    EXPECT_NEAR(gainAt(1, 90.0), -3.01, 0.2);
    EXPECT_NEAR(gainAt(2, 150.0), -3.01, 0.2);
    EXPECT_NEAR(gainAt(1, 2000.0), 0.0, 0.1);
    // The kick has no high-pass, so even 40 Hz comes through unchanged.
    EXPECT_NEAR(gainAt(0, 40.0), 0.0, 0.01);
}

TEST(StemProcessor, GateOpensAtTheThresholdWithAttackZero)
{
    StemProcessor stem(0);
    stem.prepareToPlay(44100.0, 1024);
    stem.setGateAttack(0.0f);
    // An attack of zero means a coefficient of 1: the gain gets to its target in one step.
    EXPECT_EQ(stem.gateAttackCoeff.load(), 1.0f);
    // The signal below sits exactly on this threshold, so reaching the level has to be enough to
    // open the gate.
    stem.setGateThreshold(-20.0f);
    stem.setGateEnabled(true);

    // Constant level exactly at the threshold: 0.1 = -20 dB.
    juce::AudioBuffer<float> block(2, 1024);
    for (int i = 0; i < 1024; ++i)
    {
        block.setSample(0, i, 0.1f);
        block.setSample(1, i, 0.1f);
    }
    stem.processBlock(block, nullptr);
    // Gate: closed -> attack (gain 0) -> gain 1 -> hold; the smoothed gain rises 10 % per sample.
    EXPECT_EQ(stem.gate.getGain(), 1.0f);
    EXPECT_EQ(stem.gate.getState(), LookaheadGate::State::hold);
}

TEST(StemProcessor, SilenceClosesAReleaseZeroGateAtOnce)
{
    StemProcessor stem(0);
    stem.prepareToPlay(44100.0, 512);
    stem.setGateAttack(0.0f);
    stem.setGateRelease(0.0f);
    // Release runs the other way round from attack: zero time is a coefficient of 0, which keeps
    // nothing of the old gain.
    EXPECT_EQ(stem.gateReleaseCoeff.load(), 0.0f);
    stem.setGateThreshold(-40.0f);
    stem.setGateEnabled(true);
    juce::AudioBuffer<float> loud(2, 512);
    loud.clear();
    for (int i = 0; i < 512; ++i)
    {
        loud.setSample(0, i, 0.5f);
        loud.setSample(1, i, 0.5f);
    }
    stem.processBlock(loud, nullptr);
    EXPECT_EQ(stem.gate.getState(), LookaheadGate::State::hold);
    juce::AudioBuffer<float> quiet(2, 512);
    quiet.clear();
    stem.processBlock(quiet, nullptr); // look-ahead of 441 still sees the loud tail
    // The look-ahead is shorter than a block, so by now the gate sees nothing but silence and must
    // be fully closed.
    stem.processBlock(quiet, nullptr);
    EXPECT_EQ(stem.gate.getState(), LookaheadGate::State::closed);
    EXPECT_EQ(stem.gate.getGain(), 0.0f);
}

TEST(StemProcessor, GateWritesOneDisplayValuePerBlock)
{
    StemProcessor stem(0);
    stem.prepareToPlay(44100.0, 256);
    EXPECT_EQ(stem.getWaveformPoints(), 178);
    EXPECT_EQ(stem.gatePeaks.size(), 178);
    stem.setGateEnabled(true);
    for (int b = 0; b < 3; ++b)
    {
        // The single 0.5 sample stands for the whole block, since the display keeps the block's
        // peak.
        auto block = impulseBlock(256, 5, 0.5f);
        stem.processBlock(block, nullptr);
    }
    // One step per block, so after three blocks the next write goes to slot 3 and slot 0 still
    // shows the first block.
    EXPECT_EQ(stem.gateDisplayIndex.load(), 3);
    EXPECT_FLOAT_EQ(stem.gatePeaks[0], 0.5f);
}

TEST(StemProcessor, WaveformBufferSizeKeepsHistoryAndStaysInBounds)
{
    StemProcessor stem(0);
    stem.prepareToPlay(44100.0, 256);
    stem.gatePeaks.set(0, 0.3f);
    stem.gatePeaks.set(1, 0.4f);
    // Zero is raised to one point, so the display arrays are never left empty.
    stem.setWaveformBufferSize(0);
    EXPECT_EQ(stem.getWaveformPoints(), 1);
    EXPECT_EQ(stem.triggerMarks.size(), 1);
    EXPECT_FLOAT_EQ(stem.gatePeaks[0], 0.3f);
    stem.setWaveformBufferSize(300);
    // Growing adds slots that look like an idle gate: gain 1 and peak 0.
    EXPECT_EQ(stem.gatePeaks.size(), 300);
    EXPECT_FLOAT_EQ(stem.gateGains[299], 1.0f);
    EXPECT_FLOAT_EQ(stem.gatePeaks[299], 0.0f);
    // Too large a request is cut to the maximum, not refused.
    stem.setWaveformBufferSize(1000000);
    EXPECT_EQ(stem.getWaveformPoints(), StemProcessor::maxWaveformPoints);
}

TEST(StemProcessor, TriggerMarksLandAtTheWriteIndexAndTheNextSlotIsCleared)
{
    StemProcessor stem(0);
    stem.prepareToPlay(44100.0, 256);
    stem.setKestrovaEnabled(true);
    // The arrays are reused from block to block, so a mark left from earlier would show up as a
    // new hit unless its slot is cleared.
    stem.triggerMarks.set(1, 0.9f); // stale value in the slot of the next block
    // The mark goes into slot 0, where the write index stands; it's processBlock that moves the
    // index on.
    stem.addTriggerMark(0.7f);
    EXPECT_FLOAT_EQ(stem.triggerMarks[0], 0.7f);
    auto block = impulseBlock(256, -1);
    stem.processBlock(block, nullptr);
    EXPECT_EQ(stem.triggerWriteIndex.load(), 1);
    EXPECT_EQ(stem.triggerClearIndex.load(), 1);
    EXPECT_FLOAT_EQ(stem.triggerMarks[1], 0.0f);
    // Clearing the coming slot must not touch the mark just written.
    EXPECT_FLOAT_EQ(stem.triggerMarks[0], 0.7f);
}

TEST(StemProcessor, ReplacementEngineReportsToItsOwnStemFromConstruction)
{
    StemProcessor stem(1);
    // The stem isn't prepared yet, so this gives the mark array its room.
    stem.setWaveformBufferSize(8);
    ASSERT_TRUE(static_cast<bool>(stem.kestrova.triggerMarkCallback));
    // Calling the callback directly shows that it was connected by the constructor and leads to
    // this stem's own marks.
    stem.kestrova.triggerMarkCallback(0.4f);
    EXPECT_FLOAT_EQ(stem.triggerMarks[0], 0.4f);

    juce::MidiBuffer midi;
    auto block = impulseBlock(256, -1);
    stem.prepareToPlay(44100.0, 256);
    stem.processBlock(block, &midi);
    // The note-on lands at 10 and the note-off at 110, both inside the 256-sample block, hence two
    // events.
    stem.kestrova.midiOutCallback(1, 36, 1.0f, 10);
    EXPECT_EQ(midi.getNumEvents(), 2);
}

TEST(StemProcessor, MidiOutCallbackWritesNoteOnAndNoteOff)
{
    struct Case
    {
        int channel;
        int note;
        float velocity;
        int offset;
        juce::uint8 status;
        juce::uint8 vel;
    };
    // Out-of-range values are brought into MIDI's range. Channel 0 becomes 1 (status 0x90) and 20
    // becomes 16 (0x9f), velocity 2.0 becomes 127, and 0.5 is 63.5, rounded to 64. Notes keep
    // their low seven bits, so 200 turns into 72.
    for (const auto& c : { Case { 1, 36, 1.0f, 10, 0x90, 0x7f }, Case { 1, 36, 0.5f, 0, 0x90, 64 },
                           Case { 0, 36, 1.0f, 0, 0x90, 0x7f }, Case { 20, 200, 2.0f, 3, 0x9f, 0x7f } })
    {
        StemProcessor stem(0);
        stem.prepareToPlay(44100.0, 256);
        juce::MidiBuffer midi;
        auto block = impulseBlock(256, -1); // the note-off falls inside this block
        stem.processBlock(block, &midi);
        stem.sendMidiNote(c.channel, c.note, c.velocity, c.offset);
        // The metadata points into midi's own storage, so midi must stay unchanged while events is
        // in use.
        std::vector<juce::MidiMessageMetadata> events(midi.begin(), midi.end());
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].samplePosition, c.offset);
        EXPECT_EQ(events[0].data[0], c.status);
        EXPECT_EQ(events[0].data[1], c.note & 0x7f);
        EXPECT_EQ(events[0].data[2], c.vel);
        EXPECT_EQ(events[1].samplePosition, c.offset + 100);
        // The note-off status is 0x10 below the note-on for the same channel: 0x90 gives 0x80.
        EXPECT_EQ(events[1].data[0], (juce::uint8)(c.status - 0x10));
        EXPECT_EQ(events[1].data[2], 0);
    }
}

// Every note-on gets its note-off 100 frames later on the running timeline,
// whatever the block size; one that falls past a block's end goes out in a
// later block at the right offset.
TEST(StemProcessor, NoteOffsCarryIntoLaterBlocks)
{
    for (const int blockSize : { 32, 64, 512 })
    {
        SCOPED_TRACE(blockSize);
        StemProcessor stem(0);
        stem.prepareToPlay(44100.0, 512);
        // Hits at these absolute frames: the ends and middles of blocks, and
        // two close together whose note-offs wait at the same time.
        const std::vector<int> hits { 0, 31, 63, 100, 511, 530, 531, 1000 };
        std::vector<std::pair<int, bool>> events; // absolute frame, note-on
        // The last note-off is due at 1100. Three blocks beyond the 1200 frames leave room for it
        // at all three sizes.
        const int blocks = 1200 / blockSize + 3;
        for (int b = 0; b < blocks; ++b)
        {
            const int blockStart = b * blockSize;
            juce::MidiBuffer midi;
            auto block = impulseBlock(blockSize, -1);
            // Runs before the hits are sent: it takes up this block's MIDI buffer and writes the
            // note-offs that have come due.
            stem.processBlock(block, &midi);
            for (const int hit : hits)
                if (hit >= blockStart && hit < blockStart + blockSize)
                    stem.sendMidiNote(1, 36, 1.0f, hit - blockStart);
            for (const auto m : midi)
            {
                ASSERT_GE(m.samplePosition, 0);
                ASSERT_LT(m.samplePosition, blockSize);
                events.emplace_back(blockStart + m.samplePosition, m.getMessage().isNoteOn());
            }
        }
        std::vector<int> ons, offs;
        for (const auto& [frame, on] : events)
            (on ? ons : offs).push_back(frame);
        // Note-offs are compared as a sorted list, while the note-ons must already come out in the
        // order of the hits.
        std::sort(offs.begin(), offs.end());
        ASSERT_EQ(ons, hits);
        std::vector<int> expected;
        for (const int hit : hits)
            expected.push_back(hit + StemProcessor::noteLength);
        EXPECT_EQ(offs, expected);
    }
}

TEST(StemProcessor, NoteOffsStillDueAreSentWhenPlaybackStops)
{
    StemProcessor stem(0);
    stem.prepareToPlay(44100.0, 64);
    juce::MidiBuffer midi;
    auto block = impulseBlock(64, -1);
    stem.processBlock(block, &midi);
    // Due at 50 + 100 = 150, well past this 64-sample block, so the note-off stays pending.
    stem.sendMidiNote(1, 36, 1.0f, 50);
    ASSERT_TRUE(stem.hasPendingNoteOffs());
    juce::MidiBuffer stopBlock;
    // With no later block to carry it, the note-off goes out at offset 0 whatever its due time,
    // and the list is emptied.
    stem.flushPendingNoteOffs(stopBlock, 0);
    ASSERT_EQ(stopBlock.getNumEvents(), 1);
    EXPECT_TRUE((*stopBlock.begin()).getMessage().isNoteOff());
    EXPECT_FALSE(stem.hasPendingNoteOffs());
}

TEST(StemProcessor, NullMidiBufferAddsNothing)
{
    StemProcessor stem(0);
    stem.prepareToPlay(44100.0, 256);
    auto block = impulseBlock(16, -1);
    // With a null buffer the stem has nowhere to write notes, and sendMidiNote has to cope with
    // that.
    stem.processBlock(block, nullptr);
    stem.sendMidiNote(1, 36, 1.0f, 0); // must not crash
    SUCCEED();
}

TEST(StemProcessor, BlockIsSilentWhileReconfiguring)
{
    StemProcessor stem(6);
    stem.prepareToPlay(44100.0, 256);
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    for (int i = 0; i < 256; ++i)
        block.setSample(0, i, 0.5f);
    {
        // A SpinLock can't be entered twice, even by the same thread, so processBlock has to try
        // the lock and give up; waiting for it would hang here.
        const juce::SpinLock::ScopedLockType hold(stem.reconfigureLock);
        stem.processBlock(block, nullptr);
    }
    // The block must be cleared, as passing the 0.5 input through would skip the latency and the
    // other stages.
    EXPECT_EQ(block.getMagnitude(0, 256), 0.0f);
}

TEST(StemProcessor, PresenceFilterIsFlatUpToHalfAttackAndBoostsAbove)
{
    // A steady tone, long enough for the shaper's followers to settle to unity
    // gain, so what remains is the presence filter.
    const auto gainAt = [](float attack, double frequency) {
        // Stem 6 has no high-pass that could colour the measurement.
        StemProcessor stem(6);
        stem.prepareToPlay(44100.0, 4096);
        stem.setShaperAttack(attack);
        stem.setShaperEnabled(true);
        double in = 0.0, out = 0.0;
        // Sixty blocks are about 5.6 s, and only the last two are measured, when the level
        // followers have come to rest.
        for (int b = 0; b < 60; ++b)
        {
            juce::AudioBuffer<float> block(2, 4096);
            for (int i = 0; i < 4096; ++i)
            {
                const float x = 0.1f * (float) std::sin(2.0 * M_PI * frequency * (b * 4096 + i) / 44100.0);
                block.setSample(0, i, x);
                block.setSample(1, i, x);
            }
            if (b >= 58)
                in += block.getRMSLevel(0, 0, 4096);
            stem.processBlock(block, nullptr);
            if (b >= 58)
                out += block.getRMSLevel(0, 0, 4096);
        }
        return 20.0 * std::log10(out / in);
    };
    EXPECT_NEAR(gainAt(0.5f, 4500.0), 0.0, 0.05);
    EXPECT_NEAR(gainAt(0.3f, 4500.0), 0.0, 0.1);
    // The boost sets in above an attack of 0.5 and reaches about 4 dB at full attack.
    EXPECT_NEAR(gainAt(1.0f, 4500.0), 4.0, 0.3);
}

TEST(CompensationDelayLine, DelaysEachChannelByWholeSamplesAcrossBlocks)
{
    // No delay, the smallest, a short one, and 600, the full length the line is prepared for.
    for (const int delay : { 0, 1, 7, 600 })
    {
        CompensationDelayLine line;
        line.prepare(2, 600, 256);
        line.setDelay(delay);
        int t = 0;
        // Uneven sizes up to the prepared 256 make the write position wrap at odd places. Together
        // they are 1460 samples, enough for the 600 delay to give out real data.
        for (const int n : { 100, 256, 3, 256, 77, 256, 256, 256 })
        {
            std::vector<float> a((size_t) n), b((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                // Each sample carries its own time plus one, so a zero can only be silence. The
                // second channel is negated, which would expose the channels being mixed up.
                a[(size_t) i] = (float) (t + i + 1);
                b[(size_t) i] = -(float) (t + i + 1);
            }
            line.process(0, a.data(), n);
            line.process(1, b.data(), n);
            // The position is shared by the channels, so it moves once, after both are done.
            // Moving it in between would shift the second channel by a block.
            line.advance(n);
            for (int i = 0; i < n; ++i)
            {
                // With a delay of 7, output sample 10 comes from input sample 3 and so holds 4.
                // Sources before the start give 0.
                const int source = t + i - delay;
                const float expected = source >= 0 ? (float) (source + 1) : 0.0f;
                ASSERT_EQ(a[(size_t) i], expected) << "delay " << delay << " t " << t + i;
                ASSERT_EQ(b[(size_t) i], -expected);
            }
            t += n;
        }
    }
}
