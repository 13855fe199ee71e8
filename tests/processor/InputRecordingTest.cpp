/*
 * Feeds the processor a known signal block by block and checks what reaches the recorded file, the
 * live ring and the outputs. A typical test arms with setRecordReady, sets host.head to playing
 * and runs blocks; a stopped block, disarming or destroying the processor ends the recording.
 * Samples can be checked one by one because pattern() depends only on channel and timeline
 * position. Arming has to come before the first block to be recorded, and a file is read back only
 * after its recording has ended.
 */
#include <gtest/gtest.h>

#include "RecStateHelpers.h"
#include "common/TestSandbox.h"

using namespace recstate_test;

namespace
{
// A signal whose neighbouring samples differ by far more than one 16-bit
// step, so a file shifted by one sample cannot match it.
float pattern(int channel, juce::int64 position)
{
    // The offset keeps k from going negative for positions down to -100000, so the remainder stays
    // in 0..2000. Neighbours differ by at least 37/1024, or 1184 sixteen-bit steps, and the
    // channel term makes swapped channels fail too. The signal repeats every 2001 samples, so a
    // shift by exactly that much would go unseen.
    const auto k = (position + 100000) * 37 + channel * 501;
    // Position 0 on channel 0 gives k = 3700000, remainder 151 and value -849/1024. Values stay
    // within about 0.977 of zero, so nothing clips.
    return (float) ((k % 2001) - 1000) / 1024.0f;
}

constexpr float sixteenBitStep = 1.0f / 32768.0f;

// The file's sample k must be the input at timeline position first + k.
void expectRecordingOf(const juce::File& file, juce::int64 first, int length, int channels)
{
    const auto read = readAudioFile(file);
    // The ASSERT checks guard the loops, where a wrong channel count or length would send
    // getSample outside the buffer. They return from this helper only; the calling test goes on.
    ASSERT_EQ(read.formatName, "FLAC file");
    EXPECT_EQ(read.bitsPerSample, 16);
    ASSERT_EQ(read.audio.getNumChannels(), channels);
    ASSERT_EQ(read.audio.getNumSamples(), length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            ASSERT_NEAR(read.audio.getSample(c, k), pattern(c, first + k), 1.01f * sixteenBitStep)
                << "channel " << c << " sample " << k;
}

juce::File recordingFile()
{
    return juce::File(juce::String(testing_sandbox::makeTempFolder("rec").string())).getChildFile("input.flac");
}
}

TEST(InputRecording, KnownBlocksReadBackSampleExactIncludingTheLastBlock)
{
    Host host;
    auto& p = host.processor;
    ASSERT_EQ(p.getLatencySamples(), 3969);
    const auto file = recordingFile();
    ASSERT_TRUE(p.setRecordReady(true, file));
    EXPECT_TRUE(p.recordArmed.load());
    EXPECT_EQ(p.lastRecordingFile, file);

    host.head.playing = true;
    const int blocks = 9;
    for (int b = 0; b < blocks; ++b)
        host.run(512, pattern);
    EXPECT_TRUE(p.isRecording.load());
    EXPECT_FALSE(p.recordArmed.load());
    EXPECT_EQ(p.recordingStartSample.load(), -3969);

    // One stopped block ends the recording and releases the writer. Its own input is left out: ten
    // blocks run, but the file holds 9 * 512 = 4608 samples.
    host.head.playing = false;
    host.run(512, pattern);
    EXPECT_FALSE(p.isRecording.load());
    EXPECT_EQ(p.threadedWriter, nullptr);

    // Host position 0 less the latency is the first recorded block position.
    expectRecordingOf(file, 0, blocks * 512, 2);
}

TEST(InputRecording, BlockSizesThatChangeAreWrittenWholeAndInOrder)
{
    Host host;
    auto& p = host.processor;
    const auto file = recordingFile();
    ASSERT_TRUE(p.setRecordReady(true, file));
    host.head.playing = true;
    host.head.samplePosition = 10000;
    int total = 0;
    for (int b = 0; b < 10; ++b)
    {
        // The sizes alternate, so total reaches 5 * 256 + 5 * 512 = 3840.
        const int n = b % 2 == 0 ? 256 : 512;
        host.run(n, pattern);
        total += n;
    }
    host.head.playing = false;
    host.run(256, pattern);
    EXPECT_EQ(p.recordingStartSample.load(), 10000 - 3969);
    expectRecordingOf(file, 10000, total, 2);
}

TEST(InputRecording, ArmingWhileThePlayerRunsStartsAtTheNextBlock)
{
    Host host;
    auto& p = host.processor;
    host.head.playing = true;
    host.run(512, pattern);
    host.run(512, pattern);
    const auto file = recordingFile();
    ASSERT_TRUE(p.setRecordReady(true, file));
    // Taken before the next run, which moves the head. Two blocks have passed, so this is 1024 and
    // the stored start becomes 1024 - 3969 = -2945.
    const auto startHost = host.head.samplePosition;
    for (int b = 0; b < 4; ++b)
        host.run(512, pattern);
    host.head.playing = false;
    host.run(512, pattern);
    EXPECT_EQ(p.recordingStartSample.load(), startHost - 3969);
    expectRecordingOf(file, startHost, 4 * 512, 2);
}

// A stop or a disarm keeps the last block, but a jump back discards it. Of the blocks at 50000,
// 50512 and 51024 the third is lost, so 3 + 2 blocks leave 4 * 512 = 2048 samples, with input
// 51023 followed directly by input 50000.
TEST(InputRecording, AJumpBackDropsTheBlockBeforeItAndGoesOn)
{
    Host host;
    auto& p = host.processor;
    const auto file = recordingFile();
    ASSERT_TRUE(p.setRecordReady(true, file));
    host.head.playing = true;
    host.head.samplePosition = 50000;
    for (int b = 0; b < 3; ++b)
        host.run(512, pattern);       // 50000 .. 51535
    host.head.samplePosition = 50000; // loop back
    for (int b = 0; b < 2; ++b)
        host.run(512, pattern);
    host.head.playing = false;
    host.run(512, pattern);

    // Two blocks before the jump, then the two after it.
    const auto read = readAudioFile(file);
    ASSERT_EQ(read.audio.getNumSamples(), 4 * 512);
    for (int k = 0; k < 4 * 512; ++k)
    {
        const juce::int64 position = k < 1024 ? 50000 + k : 50000 + (k - 1024);
        ASSERT_NEAR(read.audio.getSample(0, k), pattern(0, position), 1.01f * sixteenBitStep) << k;
    }
}

TEST(InputRecording, DisarmDuringARecordingFinishesTheFileAtOnceWithItsLastBlock)
{
    Host host;
    auto& p = host.processor;
    const auto file = recordingFile();
    ASSERT_TRUE(p.setRecordReady(true, file));
    host.head.playing = true;
    for (int b = 0; b < 5; ++b)
        host.run(512, pattern);
    // Disarming has to finish the file within this call, so the flags are checked before another
    // block runs. The transport keeps playing, and the three later blocks must add nothing to the
    // 2560 samples.
    ASSERT_TRUE(p.setRecordReady(false, {}));
    EXPECT_FALSE(p.isRecording.load());
    EXPECT_FALSE(p.recordArmed.load());
    for (int b = 0; b < 3; ++b)
        host.run(512, pattern);
    EXPECT_FALSE(p.isRecording.load());
    expectRecordingOf(file, 0, 5 * 512, 2);
}

TEST(InputRecording, ASecondRecordingHoldsOnlyItsOwnBlocks)
{
    Host host;
    auto& p = host.processor;
    const auto file = recordingFile();
    ASSERT_TRUE(p.setRecordReady(true, file));
    host.head.playing = true;
    for (int b = 0; b < 6; ++b)
        host.run(512, pattern);
    host.head.playing = false;
    host.run(512, pattern);

    ASSERT_TRUE(p.setRecordReady(true, file)); // the same file again, started anew
    host.head.playing = true;
    host.head.samplePosition = 40000;
    for (int b = 0; b < 2; ++b)
        host.run(512, pattern);
    host.head.playing = false;
    host.run(512, pattern);
    EXPECT_EQ(p.recordingStartSample.load(), 40000 - 3969);
    // The first take had 3072 samples and this one has 1024, so the length check alone reveals
    // leftovers of the old file.
    expectRecordingOf(file, 40000, 2 * 512, 2);
}

TEST(InputRecording, MonoInputMakesAOneChannelFileAndMonitorsOnTheFirstChannel)
{
    Host host(44100.0, 512, true);
    auto& p = host.processor;
    ASSERT_EQ(p.getTotalNumInputChannels(), 1);
    const auto file = recordingFile();
    ASSERT_TRUE(p.setRecordReady(true, file));
    host.head.playing = true;
    // Ends up holding the tenth block. Block 8, starting at 4096, is the first to lie wholly past
    // the 3969 samples of latency.
    juce::AudioBuffer<float> last;
    for (int b = 0; b < 10; ++b)
        last = host.run(512, pattern);
    host.head.playing = false;
    host.run(512, pattern);
    expectRecordingOf(file, 0, 10 * 512, 1);

    // Block 9 covers input 4608..5119; delayed by 3969 it shows input 639..1150.
    for (int j = 0; j < 512; ++j)
        ASSERT_FLOAT_EQ(last.getSample(0, j), pattern(0, 4608 + j - 3969)) << j;
}

TEST(InputRecording, LiveRingReceivesTheInputDelayedByTheLatency)
{
    Host host;
    auto& p = host.processor;
    ASSERT_TRUE(p.setRecordReady(true, recordingFile()));
    host.head.playing = true;
    const int blocks = 12;
    for (int b = 0; b < blocks; ++b)
        host.run(512, pattern);
    ASSERT_EQ(p.liveInputFifo.getNumReady(), blocks * 512);
    int start1, size1, start2, size2;
    p.liveInputFifo.prepareToRead(blocks * 512, start1, size1, start2, size2);
    // The loop uses k directly as an index into liveInputBuffer, which is right only while the
    // data starts at index 0.
    ASSERT_EQ(start1, 0);
    for (int k = 0; k < blocks * 512; ++k)
    {
        const float expected = k < 3969 ? 0.0f : pattern(1, k - 3969);
        ASSERT_FLOAT_EQ(p.liveInputBuffer.getSample(1, k), expected) << k;
    }
    host.head.playing = false;
    host.run(512);
}

// Arming that cannot make a file is reported and leaves recording off.
TEST(InputRecording, ArmFailureIsReportedAndRecordingStaysOff)
{
    const auto folder = juce::File(juce::String(testing_sandbox::makeTempFolder("armfail").string()));
    const struct
    {
        const char* name;
        juce::File file;
    } cases[] = {
        { "missing folder", folder.getChildFile("no/such/folder/input.flac") },
        { "no format for the extension", folder.getChildFile("input.xyz") },
        { "target is a folder", folder },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host;
        auto& p = host.processor;
        EXPECT_FALSE(p.setRecordReady(true, c.file));
        EXPECT_FALSE(p.recordArmed.load());
        EXPECT_EQ(p.threadedWriter, nullptr);
        // Playing blocks after the failed arming show that nothing starts later. A start at host
        // position 0 would have stored -3969 instead of 0.
        host.head.playing = true;
        host.run(512, pattern);
        host.run(512, pattern);
        EXPECT_FALSE(p.isRecording.load());
        EXPECT_EQ(p.recordingStartSample.load(), 0);
    }
}

TEST(InputRecording, DestroyingTheProcessorDuringARecordingClosesTheFile)
{
    const auto file = recordingFile();
    {
        // The inner scope destroys the processor while it is still recording. The file is read
        // only afterwards and must include the third block.
        Host host;
        ASSERT_TRUE(host.processor.setRecordReady(true, file));
        host.head.playing = true;
        for (int b = 0; b < 3; ++b)
            host.run(512, pattern);
    }
    expectRecordingOf(file, 0, 3 * 512, 2);
}

TEST(InputRecording, MonoInputLeavesNoStaleAudioOnTheSecondMainChannelInAnyPath)
{
    // A VST3 host hands the main output's second channel over with whatever it
    // held; with a mono input no path may leave it there.
    Host host(44100.0, 512, true);
    auto& p = host.processor;
    // Calls processBlock directly so that the test decides what the other channels hold. The 7.0
    // lies outside the range of pattern(), so leftovers cannot pass for input. Processing is in
    // place, and the head moves only while playing.
    const auto run = [&host](bool playing) {
        host.head.playing = playing;
        juce::AudioBuffer<float> buffer(hostChannels, 512);
        for (int c = 0; c < hostChannels; ++c)
            for (int j = 0; j < 512; ++j)
                buffer.setSample(c, j, c == 0 ? pattern(0, host.head.samplePosition + j) : 7.0f);
        juce::MidiBuffer midi;
        host.processor.processBlock(buffer, midi);
        if (playing)
            host.head.samplePosition += 512;
        return buffer;
    };
    const auto expectSecondChannelSilent = [](const juce::AudioBuffer<float>& out, const char* path) {
        EXPECT_EQ(out.getMagnitude(1, 0, 512), 0.0f) << path;
        for (int c = 2; c < hostChannels; ++c)
            EXPECT_EQ(out.getMagnitude(c, 0, 512), 0.0f) << path << " channel " << c;
    };

    expectSecondChannelSilent(run(false), "stopped");
    expectSecondChannelSilent(run(true), "no stems");

    ASSERT_TRUE(p.setRecordReady(true, recordingFile()));
    for (int b = 0; b < 10; ++b)
    {
        const auto out = run(true);
        expectSecondChannelSilent(out, "recording");
        if (b == 9)
        {
            // Shows that the second channel is silent while the first carries sound, not because
            // the whole output is muted.
            EXPECT_GT(out.getMagnitude(0, 0, 512), 0.1f); // the delayed input
        }
    }
    run(false);

    loadStemsFromBuffers(p, {});
    expectSecondChannelSilent(run(true), "all stems empty");

    loadStemsFromBuffers(p, { makeBuffer(2, 2000, [](int, int) { return 0.5f; }) });
    // The head is at 6144 by now and the stems are 2000 samples long, so this start puts them far
    // ahead of the block.
    p.recordingStartSample.store(100000);
    expectSecondChannelSilent(run(true), "outside the window");
    // Brings the stems under the next block: the head is at 6656, so the start becomes 6656 - 3969
    // = 2687, the same relation a recording stores.
    p.recordingStartSample.store(host.head.samplePosition - p.getLatencySamples());
    const auto inside = run(true);
    for (int j = 0; j < 512; ++j)
        ASSERT_EQ(inside.getSample(1, j), inside.getSample(0, j)) << "inside the window the mix fills both channels";
}
