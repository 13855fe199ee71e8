/*
 * Drives the audio processor with a fake transport and generated WAV stems, and compares the
 * output block by block with values computed from the host time. The usual order is prepare, write
 * stem files, load, then run blocks; the block position is the host time minus the latency, and
 * stem audio comes out of the chains a further latency later. Outputs 0 and 1 are the main mix and
 * outputs 2 to 15 are the stem buses. Later tests cover parameters, MIDI output, replacement files
 * and access from two threads.
 */
#include <gtest/gtest.h>

#include "ProcessorTestHelpers.h"
#include "common/TestSandbox.h"
#include "processor/PexoraAudioProcessor.h"

#include <cmath>
#include <thread>

using processor_test::setParameter;
using processor_test::writeWav;

namespace
{
// The index in this list is the stem number used throughout: it is the suffix of the parameter
// names ("gain0" is kick) and selects the bus, outputs 2 + 2i and 3 + 2i. Toms has index 3 and so
// comes out on 8 and 9; seven stereo buses plus the main pair make the 16 channels. Reordering the
// names breaks both relations.
const juce::StringArray stemFileNames { "kick", "snare", "hh", "toms", "ride", "crash", "other" };
// Total latency in samples at 44100 Hz, made of 441 + 3528. It holds for that rate alone, so tests
// that use it must prepare at 44100; at 48000 the figure is 4320.
constexpr int latency441 = 3969;

// A prepared processor driven by a fake transport, with helpers to load stems
// and run host blocks.
class Playback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setPlayHead(&head);
        folder = juce::File(testing_sandbox::makeTempFolder("stems").string());
    }

    // The fake head keeps its own copy of the rate, which must match the processor's, since the
    // head can also report its position in seconds.
    void prepare(double rate, int block)
    {
        head.sampleRate = rate;
        processor.prepareToPlay(rate, block);
    }

    // Names without a file in the folder become empty entries, so a test writes just the stems it
    // needs. The flag is set after loadStems returns; a test that skips this helper runs with
    // nothing loaded and gets silence while playing.
    void load(const juce::StringArray& names = stemFileNames)
    {
        processor.loadStems(folder, names);
        processor.stemsLoaded.store(true);
    }

    // One host block at host time `time`; input channels filled by `input`.
    juce::AudioBuffer<float> run(juce::int64 time, int n, bool playing = true,
                                 const std::function<float(int, juce::int64)>& input = nullptr)
    {
        head.samplePosition = time;
        head.playing = playing;
        juce::AudioBuffer<float> buffer(16, n);
        // Channels from 2 up start at 9.0, far outside any expected level, so a bus the processor
        // fails to overwrite shows up in the checks. The input callback receives absolute host
        // time, which lets a test work out a delayed sample by calling the same function with an
        // earlier time.
        for (int c = 0; c < 16; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample(c, i, c < 2 && input ? input(c, time + i) : (c < 2 ? 0.0f : 9.0f));
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        return buffer;
    }

    // Declared before the processor, which holds a pointer to it, so the head is destroyed after
    // the processor.
    FakePlayHead head;
    PexoraAudioProcessor processor;
    juce::File folder;
};

// Sample 0 is 0.001 rather than zero, so the first stem sample can be told from silence. The peak
// is 0.001 + 996 * 0.0009 = 0.8974, below the clip level of the main output, and the period of 997
// does not line up with the block sizes, so a shift by a block changes the values.
float rampValue(int, int k)
{
    return 0.001f + (float) (k % 997) * 0.0009f;
}
}

TEST_F(Playback, ReportedLatencyAt441And48kHz)
{
    prepare(44100.0, 512);
    EXPECT_EQ(processor.getLatencySamples(), 3969);
    // The delay for the monitored input must equal the latency reported to the host, or the input
    // would be out of line with the compensated tracks.
    EXPECT_EQ(processor.delayProcessors[0].delay, 3969);
    prepare(48000.0, 512);
    EXPECT_EQ(processor.getLatencySamples(), 4320);
    // Both parts of the latency scale with the rate: 882 + 7056 = 7938 is exactly twice 3969, and
    // 960 + 7680 = 8640 is twice 4320.
    EXPECT_EQ(PexoraAudioProcessor::latencyFor(88200.0), 882 + 7056);
    EXPECT_EQ(PexoraAudioProcessor::latencyFor(96000.0), 960 + 7680);
}

TEST_F(Playback, StoppedTransportPassesTheInputUndelayedAndSilencesStemBuses)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("kick.wav"), 2, 20000, 44100.0, rampValue);
    load();
    const auto out =
        run(0, 512, false, [](int c, juce::int64 t) { return (float) (c + 1) * 0.001f * (float) (t % 100); });
    for (int i = 0; i < 512; ++i)
    {
        // Exact comparison works although the input is a product: multiplying by 2.0f changes only
        // the exponent, so 2 * 0.001f is the same float as 0.002f. The block starts at host time
        // 0, so i equals t and a delay of even one sample would fail here.
        ASSERT_EQ(out.getSample(0, i), 0.001f * (float) (i % 100));
        ASSERT_EQ(out.getSample(1, i), 0.002f * (float) (i % 100));
    }
    for (int c = 2; c < 16; ++c)
        EXPECT_EQ(out.getMagnitude(c, 0, 512), 0.0f) << c;
}

TEST_F(Playback, NoPlayHeadCountsAsStoppedAtZero)
{
    prepare(44100.0, 512);
    // With the head detached, the playing flag that run() sets on it no longer reaches the
    // processor, so the block is handled as stopped and the input passes through.
    processor.setPlayHead(nullptr);
    const auto out = run(0, 64, true, [](int, juce::int64) { return 0.25f; });
    EXPECT_FALSE(processor.isPlaying.load());
    EXPECT_EQ(processor.currentHostPosition.load(), 0);
    EXPECT_EQ(out.getSample(0, 10), 0.25f);
}

TEST_F(Playback, PositionFromSecondsWhenTheHostGivesNoSamples)
{
    prepare(48000.0, 512);
    head.useSeconds = true;
    // The head reports 96000 / 48000 = 2.0 seconds, and the processor has to turn that back into
    // samples before it subtracts the latency: 96000 - 4320 = 91680.
    run(96000, 512);
    EXPECT_EQ(processor.currentHostPosition.load(), 96000 - 4320);
    EXPECT_TRUE(processor.isPlaying.load());
    head.hasPosition = false;
    // The head is told to stop but gives no position at all, so the position falls to 0 while
    // isPlaying stays true from the block before.
    run(0, 512, false);
    EXPECT_EQ(processor.currentHostPosition.load(), 0);
    EXPECT_TRUE(processor.isPlaying.load()); // no position: the flag keeps its value
}

TEST_F(Playback, StemsPlaySampleExactWithBlockSizesThatDoNotDivideTheWindow)
{
    // Stem sample k belongs to block position start + k and leaves the chain
    // latency samples later: the bus carries stem[p - start - latency] at block position p.
    for (const int block : { 500, 512, 333 })
    {
        SCOPED_TRACE(block);
        // A new processor for each block size, so no delay line or gain state carries over from
        // the previous size.
        PexoraAudioProcessor fresh;
        fresh.setPlayHead(&head);
        head.sampleRate = 44100.0;
        fresh.prepareToPlay(44100.0, block);
        const int length = 6000;
        writeWav(folder.getChildFile("kick.wav"), 2, length, 44100.0, rampValue);
        fresh.loadStems(folder, stemFileNames);
        fresh.stemsLoaded.store(true);
        const juce::int64 start = 1000;
        fresh.recordingStartSample.store(start);

        // The latency counts twice in host time: once to get the block position, once through the
        // chain. Stem sample 0 appears at 1000 + 3969 + 3969 = 8938 and sample 5999 at 14937, so
        // running to 20000 also covers the silence after the end.
        for (juce::int64 time = 0; time < 20000; time += block)
        {
            head.samplePosition = time;
            head.playing = true;
            juce::AudioBuffer<float> buffer(16, block);
            buffer.clear();
            juce::MidiBuffer midi;
            fresh.processBlock(buffer, midi);
            for (int i = 0; i < block; ++i)
            {
                const juce::int64 p = time + i - latency441;
                const juce::int64 j = p - start;
                float expected = 0.0f;
                // Every stem sample comes out, the last latency441 ones included.
                if (j >= latency441 && j < length + latency441)
                    expected = rampValue(0, (int) (j - latency441));
                ASSERT_EQ(buffer.getSample(2, i), expected) << "time " << time + i;
                ASSERT_EQ(buffer.getSample(3, i), expected);
                // With a single stem at unity gain, the main output must match the bus bit for
                // bit.
                ASSERT_EQ(buffer.getSample(0, i), expected) << "main, time " << time + i;
            }
        }
    }
}

TEST_F(Playback, BlockStartingBeforeTheWindowWritesFromTheOffset)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("kick.wav"), 2, 20000, 44100.0, [](int, int) { return 0.5f; });
    load();
    processor.recordingStartSample.store(1000);
    // pos = 800: the window opens at output sample 200.
    const auto out = run(800 + latency441, 512);
    EXPECT_EQ(out.getMagnitude(0, 0, 200), 0.0f);
    // The host time is 800 + 3969 = 4769, and the stored position is that time less the latency.
    // The window start of 1000 does not enter into it.
    EXPECT_EQ(processor.currentHostPosition.load(), 800);
}

TEST_F(Playback, OutsideTheWindowTheInputIsMonitoredWithTheLatency)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("kick.wav"), 2, 1000, 44100.0, [](int, int) { return 0.5f; });
    load();
    const auto input = [](int c, juce::int64 t) { return (float) ((t * 7 + c) % 1000) * 0.0005f; };
    // Far beyond the window: the main output is the input delayed by the latency.
    const juce::int64 from = 100000;
    juce::AudioBuffer<float> last;
    // Twelve blocks feed 6144 samples, more than the 3969 the delay line holds. The last block
    // starts 5632 samples after the first, so even its first output sample reads input from 1663
    // samples into the run, not the initial silence.
    for (juce::int64 time = from; time < from + 12 * 512; time += 512)
        last = run(time, 512, true, input);
    const juce::int64 lastStart = from + 11 * 512;
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_FLOAT_EQ(last.getSample(0, i), input(0, lastStart + i - latency441));
        ASSERT_FLOAT_EQ(last.getSample(1, i), input(1, lastStart + i - latency441));
    }
    for (int c = 2; c < 16; ++c)
        EXPECT_EQ(last.getMagnitude(c, 0, 512), 0.0f);
}

TEST_F(Playback, WindowStaysOpenUntilTheChainsHavePlayedOutThenTheInputIsMonitored)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("kick.wav"), 2, 1024, 44100.0, [](int, int) { return 0.5f; });
    load();
    processor.recordingStartSample.store(0);
    const auto input = [](int, juce::int64) { return 0.25f; };
    // Stem sample k leaves the chain at block position k + latency, the last
    // one (k = 1023) in the block from 4608; the block from 5120 lies outside.
    for (juce::int64 pos = 0; pos < 5120 + 512; pos += 512)
    {
        const auto out = run(pos + latency441, 512, true, input);
        for (int i = 0; i < 512; ++i)
        {
            // The window ends at 1024 + 3969 = 4993, inside the block from 4608. The switch to
            // monitoring happens at a block boundary, so the rest of that block is silent on the
            // main output instead of carrying the input, and the block from 5120 is the first with
            // 0.25.
            const juce::int64 k = pos + i - latency441;
            const float stem = k >= 0 && k < 1024 ? 0.5f : 0.0f;
            ASSERT_EQ(out.getSample(2, i), pos < 5120 ? stem : 0.0f) << pos + i;
            // Outside the window: the input, delayed (it has run all along).
            ASSERT_EQ(out.getSample(0, i), pos < 5120 ? stem : 0.25f) << pos + i;
        }
    }
}

TEST_F(Playback, NothingLoadedMeansSilenceWhilePlaying)
{
    prepare(44100.0, 512);
    // The input is 0.5 yet must not be heard, because load() was never called. Loading a folder
    // without stem files is a different state, in which the input is monitored.
    const auto out = run(0, 512, true, [](int, juce::int64) { return 0.5f; });
    EXPECT_EQ(out.getMagnitude(0, 0, 512), 0.0f);
}

TEST_F(Playback, AllStemsEmptyMonitorsTheInputWithTheReportedLatency)
{
    // A restored project without stems: the host compensates the reported
    // latency, so the input must carry it too.
    prepare(44100.0, 512);
    load(); // no files: seven empty entries
    EXPECT_EQ(processor.longestStemLength.load(), 0);
    const auto input = [](int c, juce::int64 t) { return (float) ((t * 3 + c) % 500) * 0.001f; };
    juce::AudioBuffer<float> out;
    for (juce::int64 time = 0; time < 10 * 512; time += 512)
    {
        out = run(time, 512, true, input);
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c)
            {
                // The delay line starts empty, so the first 3969 samples are zero. The change
                // falls inside the block from 3584: i = 384 is still silent and i = 385 carries
                // input sample 0.
                const juce::int64 t = time + i - latency441;
                ASSERT_FLOAT_EQ(out.getSample(c, i), t < 0 ? 0.0f : input(c, t)) << time + i;
            }
        EXPECT_EQ(out.getMagnitude(2, 0, 512), 0.0f);
    }
}

TEST_F(Playback, HostBlocksLargerThanPreparedPlayLikePreparedSizeBlocks)
{
    // Twice and two and a half times the prepared size, against the same host
    // timeline in prepared-size blocks.
    for (const int big : { 1024, 1280 })
    {
        SCOPED_TRACE(big);
        // Two processors with separate heads get the same stems, settings and input. One receives
        // the large blocks, the other the same timeline cut into pieces of at most 512.
        FakePlayHead heads[2];
        PexoraAudioProcessor processors[2];
        writeWav(folder.getChildFile("kick.wav"), 2, 9000, 44100.0, rampValue);
        writeWav(folder.getChildFile("hh.wav"), 1, 7000, 44100.0,
                 [](int, int k) { return 0.3f * std::sin(0.01f * (float) k); });
        for (int k = 0; k < 2; ++k)
        {
            processors[k].setPlayHead(&heads[k]);
            processors[k].prepareToPlay(44100.0, 512);
            processors[k].loadStems(folder, stemFileNames);
            processors[k].stemsLoaded.store(true);
            processors[k].recordingStartSample.store(700);
            // The gate, the dynamics and a gain other than the default all keep state from block
            // to block, so a split of the large block at other points, or a gain ramp stepped once
            // per large block, would change the output.
            setParameter(processors[k].parameterTree, "gateEnable2", 1.0f);
            setParameter(processors[k].parameterTree, "dynamicsEnable0", 1.0f);
            setParameter(processors[k].parameterTree, "gain0", 0.5f);
        }
        const auto input = [](int c, juce::int64 t) { return (float) ((t * 5 + c) % 300) * 0.001f; };
        const auto fill = [&](juce::AudioBuffer<float>& buffer, juce::int64 time) {
            for (int c = 0; c < 16; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample(c, i, c < 2 ? input(c, time + i) : 9.0f);
        };
        double level = 0.0;
        // The last kick sample leaves at 700 + 2 * 3969 + 8999 = 17637, well before the end at
        // 20907, so the comparison includes the tails and the return to monitoring.
        for (juce::int64 time = 0; time < 9000 + 3 * latency441; time += big)
        {
            juce::AudioBuffer<float> whole(16, big);
            fill(whole, time);
            // The head is set once for the whole large block. Any later part of it has to be
            // placed from this one position, whereas the second processor is given a fresh
            // position for each part.
            heads[0].samplePosition = time;
            heads[0].playing = true;
            juce::MidiBuffer midi;
            processors[0].processBlock(whole, midi);

            for (int start = 0; start < big; start += 512)
            {
                // For 1280 samples the parts are 512, 512 and 256, so a short last part is
                // compared as well.
                const int n = juce::jmin(512, big - start);
                juce::AudioBuffer<float> part(16, n);
                fill(part, time + start);
                heads[1].samplePosition = time + start;
                heads[1].playing = true;
                processors[1].processBlock(part, midi);
                for (int c = 0; c < 16; ++c)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(whole.getSample(c, start + i), part.getSample(c, i))
                            << "channel " << c << " time " << time + start + i;
            }
            level += whole.getMagnitude(2, 0, big) + whole.getMagnitude(0, 0, big);
        }
        // Two silent outputs would also be equal; the summed level proves that audio was compared.
        EXPECT_GT(level, 1.0);
    }
}

namespace
{
// Runs far enough into the window that the chain's delay and then the meter
// delay have filled, and returns the main output's level of a DC stem set.
float steadyMain(PexoraAudioProcessor& processor, FakePlayHead& head, juce::int64& time)
{
    juce::AudioBuffer<float> buffer(16, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b, time += 512)
    {
        head.samplePosition = time;
        head.playing = true;
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
    return buffer.getSample(0, 511);
}
}

TEST_F(Playback, MuteAndSoloTable)
{
    prepare(44100.0, 512);
    // Stem i has the level 0.01 * 2^i, so every sum belongs to one set of stems: 0.09 can only be
    // stems 0 and 3. The tolerance of 1e-3 is a tenth of the quietest stem.
    for (int i = 0; i < 7; ++i)
        writeWav(folder.getChildFile(stemFileNames[i] + ".wav"), 2, 100000, 44100.0,
                 [i](int, int) { return 0.01f * (float) (1 << i); });
    load();
    // Stems 1, 2, 4, 5 are high-passed: DC dies there. Use the others.
    struct Case
    {
        std::vector<int> mutes, solos;
        float expected;
    };
    const Case cases[] = {
        { {}, {}, 0.01f + 0.08f + 0.64f }, { { 0, 3 }, {}, 0.64f },
        { { 3 }, { 3 }, 0.08f }, // solo wins over mute
        { { 0, 3 }, { 6 }, 0.64f },        { { 6 }, { 0, 6 }, 0.01f + 0.64f },
    };
    // Host time 3969 is block position 0. Five cases of 10240 samples use 51200 of the 100000 in
    // the files, so no stem ends during the table.
    juce::int64 time = latency441;
    for (const auto& c : cases)
    {
        // Parameters persist between cases, so all mutes and solos are cleared before the next
        // combination is set.
        for (int i = 0; i < 7; ++i)
        {
            setParameter(processor.parameterTree, "mute" + juce::String(i), 0.0f);
            setParameter(processor.parameterTree, "solo" + juce::String(i), 0.0f);
        }
        for (int m : c.mutes)
            setParameter(processor.parameterTree, "mute" + juce::String(m), 1.0f);
        for (int s : c.solos)
            setParameter(processor.parameterTree, "solo" + juce::String(s), 1.0f);
        EXPECT_NEAR(steadyMain(processor, head, time), c.expected, 1e-3);
    }
}

TEST_F(Playback, GainChangeRampsOverEightBlocksAt512Samples)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("kick.wav"), 2, 200000, 44100.0, [](int, int) { return 0.5f; });
    load();
    juce::int64 time = latency441;
    EXPECT_NEAR(steadyMain(processor, head, time), 0.5f, 1e-6);
    setParameter(processor.parameterTree, "gain0", 0.0f);
    // Each block takes one step of the ramp; the chain's delay does not matter for DC.
    for (int step = 1; step <= 10; ++step)
    {
        const auto out = run(time, 512);
        time += 512;
        // The gain falls by an eighth per block: step 1 gives 0.875 and a main level of 0.4375,
        // step 8 gives 0. Steps 9 and 10 check that it stays there. Sample 0 is read because the
        // new gain applies from the start of the block.
        const float g = step >= 8 ? 0.0f : 1.0f - (float) step / 8.0f;
        EXPECT_NEAR(out.getSample(0, 0), 0.5f * g, 1e-5) << step;
        EXPECT_NEAR(out.getSample(2, 0), 0.5f, 1e-6); // the bus stays at unity
    }
}

TEST_F(Playback, LargeBlocksJumpTheGainInOneStep)
{
    prepare(48000.0, 4800);
    writeWav(folder.getChildFile("kick.wav"), 2, 200000, 48000.0, [](int, int) { return 0.5f; });
    load();
    // Two blocks fill the chain at the old gain before the change: the latency at 48000 Hz is
    // 4320, less than one block of 4800. The third block must then reach 0.5 * 0.5 = 0.25 by its
    // last sample.
    run(0, 4800);
    run(4800, 4800);
    setParameter(processor.parameterTree, "gain0", 0.5f);
    const auto out = run(9600, 4800);
    EXPECT_NEAR(out.getSample(0, 4799), 0.25f, 1e-6);
}

TEST_F(Playback, MainIsClippedWhileTheBusKeepsUnity)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("kick.wav"), 2, 200000, 44100.0, [](int, int) { return 0.8f; });
    load();
    setParameter(processor.parameterTree, "gain0", 2.0f);
    juce::int64 time = latency441;
    // 0.8 * 2.0 = 1.6 is limited to exactly 1.0. The bus is taken before the gain and keeps 0.8,
    // while the meter below shows the limited value and not 1.6.
    EXPECT_EQ(steadyMain(processor, head, time), 1.0f);
    const auto out = run(time, 512);
    EXPECT_FLOAT_EQ(out.getSample(2, 100), 0.8f);
    EXPECT_FLOAT_EQ(processor.stemPeaks[0].load(), 1.0f);
}

TEST_F(Playback, MonoStemFeedsBothChannelsAndAMutedStemMetersZero)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("toms.wav"), 1, 200000, 44100.0, [](int, int) { return 0.3f; });
    writeWav(folder.getChildFile("kick.wav"), 2, 200000, 44100.0, [](int, int) { return 0.2f; });
    load();
    setParameter(processor.parameterTree, "mute0", 1.0f);
    juce::int64 time = latency441;
    steadyMain(processor, head, time);
    const auto out = run(time, 512);
    EXPECT_FLOAT_EQ(out.getSample(0, 10), 0.3f);
    EXPECT_FLOAT_EQ(out.getSample(1, 10), 0.3f);
    EXPECT_FLOAT_EQ(out.getSample(8, 10), 0.3f); // Toms bus: outputs 8 and 9
    EXPECT_FLOAT_EQ(out.getSample(9, 10), 0.3f);
    EXPECT_FLOAT_EQ(out.getSample(2, 10), 0.2f); // muted kick still on its bus
    EXPECT_EQ(processor.stemPeaks[0].load(), 0.0f);
    EXPECT_FLOAT_EQ(processor.stemPeaks[3].load(), 0.3f);
}

TEST_F(Playback, ShorterStemFallsSilentWhileOthersPlayOn)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("kick.wav"), 2, 30000, 44100.0, [](int, int) { return 0.2f; });
    writeWav(folder.getChildFile("toms.wav"), 2, 8000, 44100.0, [](int, int) { return 0.3f; });
    load();
    EXPECT_EQ(processor.longestStemLength.load(), 30000);
    juce::int64 time = latency441;
    // The comma expression advances the time first and then runs the block at the old time. The
    // loop ends at host time 24449; toms had its last output at 8000 + 2 * 3969 - 1 = 15937, while
    // kick, with 30000 samples, is still playing.
    while (time < 20000 + latency441)
        time += 512, run(time - 512, 512);
    const auto out = run(time, 512);
    EXPECT_FLOAT_EQ(out.getSample(2, 0), 0.2f);
    EXPECT_EQ(out.getMagnitude(8, 0, 512), 0.0f);
}

TEST_F(Playback, ParameterTreeSettingsReachTheChainsWithoutAnEditor)
{
    prepare(44100.0, 512);
    auto& tree = processor.parameterTree;
    setParameter(tree, "gateEnable0", 1.0f);
    setParameter(tree, "gateThreshold0", -30.0f);
    setParameter(tree, "gateAttack0", 5.0f);
    setParameter(tree, "gateHold0", 20.0f);
    setParameter(tree, "gateRelease0", 250.0f);
    setParameter(tree, "dynamicsEnable1", 1.0f);
    setParameter(tree, "dynamicsAttack1", 0.8f);
    setParameter(tree, "dynamicsSustain1", 0.2f);
    setParameter(tree, "kestrovaEnable1", 1.0f);
    setParameter(tree, "kestrovaBlend1", 0.4f);
    setParameter(tree, "kestrovaMidiOutEnable1", 1.0f);
    setParameter(tree, "kestrovaMidiNote1", 38.0f);
    setParameter(tree, "kestrovaMidiChannel1", 9.0f);
    writeWav(folder.getChildFile("kick.wav"), 2, 100000, 44100.0, [](int, int) { return 0.2f; });
    load();
    // A single block has to carry the settings from the tree into the chains; nothing else in this
    // test applies them.
    run(latency441 + 10000, 512);

    auto& kick = *processor.stemProcessors[0];
    EXPECT_TRUE(kick.gateEnabled.load());
    EXPECT_FLOAT_EQ(kick.gateThresholdDb.load(), -30.0f);
    EXPECT_FLOAT_EQ(kick.gateHoldMs.load(), 20.0f);
    // The two coefficients use opposite forms. Attack is one minus the exponential: 5 ms is 220.5
    // samples, giving about 0.004525. Release is the exponential itself: 250 ms is 11025 samples,
    // giving about 0.99991. Mixing them up would turn a slow release into an almost instant one.
    EXPECT_NEAR(kick.gateAttackCoeff.load(), 1.0 - std::exp(-1.0 / (44100.0 * 5.0 * 0.001)), 1e-6);
    EXPECT_NEAR(kick.gateReleaseCoeff.load(), std::exp(-1.0 / (44100.0 * 250.0 * 0.001)), 1e-6);
    // The chain adds whatever its active stages leave of the 3969 samples, so all stems stay
    // aligned. With the gate on, 3528 remain; the snare below, with replacement on, has 441 left.
    EXPECT_EQ(kick.getCompensationDelay(), 3528);

    auto& snare = *processor.stemProcessors[1];
    EXPECT_TRUE(snare.shaperEnabled.load());
    EXPECT_NEAR(snare.shaperAttack.load(), 0.8f, 1e-6);
    EXPECT_NEAR(snare.shaperSustain.load(), 0.2f, 1e-6);
    EXPECT_TRUE(snare.kestrovaEnabled.load());
    EXPECT_NEAR(snare.replacementBlend.load(), 0.4f, 1e-6);
    EXPECT_TRUE(snare.midiOutEnabled.load());
    EXPECT_EQ(snare.midiNote.load(), 38);
    // The channel parameter counts from 0 and the stored channel from 1, so 9 becomes MIDI channel
    // 10. The note number is passed on unchanged.
    EXPECT_EQ(snare.midiChannel.load(), 10);
    EXPECT_EQ(snare.getCompensationDelay(), 441);
}

TEST_F(Playback, AnEditorWriteStaysUntilTheParameterChanges)
{
    prepare(44100.0, 512);
    load();
    // This block applies the initial parameter values. Without it, the direct write below could be
    // overwritten by that first transfer; afterwards a parameter is passed on just when its value
    // changes.
    run(0, 512);
    processor.stemProcessors[2]->setGateThreshold(-12.0f);
    run(512, 512);
    EXPECT_FLOAT_EQ(processor.stemProcessors[2]->gateThresholdDb.load(), -12.0f);
    setParameter(processor.parameterTree, "gateThreshold2", -24.0f);
    run(1024, 512);
    EXPECT_FLOAT_EQ(processor.stemProcessors[2]->gateThresholdDb.load(), -24.0f);
}

TEST_F(Playback, TransportEdgeRestartsTheChainsFromSilence)
{
    prepare(44100.0, 512);
    writeWav(folder.getChildFile("kick.wav"), 2, 200000, 44100.0, [](int, int) { return 0.5f; });
    load();
    juce::int64 time = latency441;
    EXPECT_NEAR(steadyMain(processor, head, time), 0.5f, 1e-6);
    // One stopped block is enough to cause the restart. The next block is run at the same host
    // time, so the silence comes from the cleared chain and not from a different place in the
    // stem.
    run(time, 512, false);
    // Restarting: the chain's delay line starts empty, so the first block is silent.
    const auto out = run(time, 512, true);
    EXPECT_EQ(out.getMagnitude(2, 0, 512), 0.0f);
}

TEST_F(Playback, LoadingWhileTheAudioThreadPlaysNeverCrashesOrTearsStems)
{
    prepare(44100.0, 256);
    writeWav(folder.getChildFile("kick.wav"), 2, 30000, 44100.0, [](int, int) { return 0.5f; });
    writeWav(folder.getChildFile("snare.wav"), 1, 20000, 44100.0, [](int, int) { return 0.25f; });
    load();
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(16, 256);
        juce::MidiBuffer midi;
        juce::int64 t = 0;
        while (!stop.load())
        {
            head.samplePosition = t;
            head.playing = true;
            buffer.clear();
            processor.processBlock(buffer, midi);
            // The stems add up to at most 0.5 + 0.25 = 0.75, so a sample above 1.0 means the block
            // read something other than stem data. The check aborts the process straight from the
            // audio thread.
            for (int c = 0; c < 16; ++c)
                for (int i = 0; i < 256; ++i)
                    if (std::abs(buffer.getSample(c, i)) > 1.0f)
                        std::abort();
            // The window closes at host time 30000 + 2 * 3969 = 37938, so wrapping at 40000 covers
            // the stems, their end, the monitoring after it and a backward jump.
            t = (t + 256) % 40000;
            ++blocks;
        }
    });
    for (int k = 0; k < 20; ++k)
    {
        processor.loadStems(folder, stemFileNames);
        processor.stemsLoaded.store(true);
        processor.stemProcessors[k % 7]->setWaveformBufferSize(50 + k * 10);
    }
    // The loads may finish before the audio thread has done much, so at least 50 blocks are
    // awaited before it is stopped. The join comes before stemBuffers is read.
    while (blocks.load() < 50)
        std::this_thread::yield();
    stop.store(true);
    audio.join();
    EXPECT_EQ(processor.stemBuffers.size(), 7);
}

TEST_F(Playback, ReplacementHitsReachTheHostAsMidiNotes)
{
    prepare(44100.0, 512);
    // Kick: a sharp hit every 0.2 s.
    writeWav(folder.getChildFile("kick.wav"), 2, 44100 * 3, 44100.0, [](int, int k) {
        const int t = k % 8820;
        return t < 400 ? 0.9f * std::exp(-(float) t / 60.0f) : 0.0f;
    });
    const auto sample = folder.getChildFile("hit.wav");
    writeWav(sample, 1, 2000, 44100.0, [](int, int k) { return 0.8f * std::exp(-(float) k / 200.0f); });
    load();
    // Zero means the file was accepted. The sample has to be in place before the blocks run, since
    // the hits it replaces are what produce the notes.
    ASSERT_EQ(processor.stemProcessors[0]->loadKestrovaFile(sample), 0);
    EXPECT_EQ(processor.stemProcessors[0]->replacementPresetPath, sample.getFullPathName());
    auto& tree = processor.parameterTree;
    setParameter(tree, "kestrovaEnable0", 1.0f);
    setParameter(tree, "kestrovaMidiOutEnable0", 1.0f);
    setParameter(tree, "kestrovaMidiNote0", 36.0f);
    setParameter(tree, "kestrovaMidiChannel0", 9.0f);

    int noteOns = 0;
    for (juce::int64 time = latency441; time < latency441 + 44100 * 2; time += 512)
    {
        head.samplePosition = time;
        head.playing = true;
        juce::AudioBuffer<float> buffer(16, 512);
        buffer.clear();
        // A new MIDI buffer per block, so a note is counted once and its position can be checked
        // against the bounds of this block.
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        for (const auto event : midi)
        {
            const auto message = event.getMessage();
            if (message.isNoteOn())
            {
                ++noteOns;
                EXPECT_EQ(message.getNoteNumber(), 36);
                EXPECT_EQ(message.getChannel(), 10);
                EXPECT_GE(event.samplePosition, 0);
                EXPECT_LT(event.samplePosition, 512);
            }
        }
    }
    // Two seconds at one hit per 8820 samples hold ten hits; asking for five leaves room for the
    // latency and for hits the detector skips.
    EXPECT_GE(noteOns, 5);
}

TEST_F(Playback, ReplacementFileTheEngineRefusesKeepsThePreviousOne)
{
    prepare(44100.0, 512);
    auto& kick = *processor.stemProcessors[0];
    const auto good = folder.getChildFile("good.wav");
    writeWav(good, 1, 2000, 44100.0, [](int, int k) { return 0.8f * std::exp(-(float) k / 200.0f); });
    ASSERT_EQ(kick.loadKestrovaFile(good), 0);
    const int delay = kick.getCompensationDelay();

    const auto text = folder.getChildFile("text.wav");
    text.replaceWithText("not a wave file");
    const auto truncated = folder.getChildFile("short.aiff");
    truncated.replaceWithText("FORM");
    // Three ways to fail behind a known extension: wrong content, a header cut short, and a file
    // that does not exist. Each must return non-zero and leave both the path and the compensation
    // delay of the good file in place.
    for (const auto& bad : { text, truncated, folder.getChildFile("missing.vek") })
    {
        EXPECT_NE(kick.loadKestrovaFile(bad), 0) << bad.getFileName();
        EXPECT_EQ(kick.replacementPresetPath, good.getFullPathName()) << bad.getFileName();
        EXPECT_EQ(kick.getCompensationDelay(), delay) << bad.getFileName();
    }
}

TEST_F(Playback, UnsupportedReplacementFileIsRefused)
{
    auto& kick = *processor.stemProcessors[0];
    // The path is filled first so that clearing it can be seen. An unknown extension empties the
    // path, unlike a file of a known type that fails to load, which keeps the previous one.
    kick.replacementPresetPath = "/somewhere/old.vek";
    EXPECT_EQ(kick.loadKestrovaFile(folder.getChildFile("notes.txt")), -1);
    EXPECT_TRUE(kick.replacementPresetPath.isEmpty());
    // The warning (when a display exists) goes away with the test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
}

// The window clears the transport flags when it stops a recording, while the
// host's audio thread runs blocks that read and write them (ThreadSanitizer
// reports a flag that is not atomic).
TEST(TransportRaces, TheWindowClearsThePlayingFlagWhileBlocksRun)
{
    PexoraAudioProcessor processor;
    FakePlayHead head;
    processor.setPlayHead(&head);
    processor.prepareToPlay(44100.0, 64);
    std::atomic<bool> done { false };
    // While this thread runs, it alone touches the head; the main thread reads samplePosition
    // after the join. The flags of the processor are the state both threads share.
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(16, 64);
        juce::MidiBuffer midi;
        for (int block = 0; !done.load(); ++block)
        {
            // Starts and stops every few blocks, so the flag keeps changing.
            head.playing = (block / 4) % 2 == 0;
            buffer.clear();
            processor.processBlock(buffer, midi);
            head.samplePosition += 64;
        }
    });
    // 200 rounds with a pause of 1 ms spread the writes over at least 0.2 s, so they fall at many
    // different points of the running blocks.
    for (int i = 0; i < 200; ++i)
    {
        processor.wasPlaying = false;
        processor.isPlaying.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done.store(true);
    audio.join();
    EXPECT_GT(head.samplePosition, 0);
}
