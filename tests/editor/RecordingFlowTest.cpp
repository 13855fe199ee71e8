/*
 * Runs a fake host's transport against the processor and its editor to check that one armed
 * recording leads to exactly one separation job. Noise blocks go through processBlock, where
 * recording begins and ends with the host's play state, while timer callbacks made by hand let the
 * editor follow. The tick after the host stops starts the job on a fake engine, whose log is then
 * searched for start commands.
 */
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "common/FakeEngine.h"
#include "common/FakePlayHead.h"
#include "common/TestSandbox.h"

#include <cstdlib>

namespace
{
TEST(RecordingFlow, ArmPlayStopSeparatesTheRecordingOnce)
{
    const juce::File work(testing_sandbox::makeTempFolder("recording").string());
    const auto engine = writeFakeEngine(work);
    const auto engineLog = work.getChildFile("engine.log");
    setenv("FAKE_ENGINE_MODE", "complete", 1);
    setenv("FAKE_ENGINE_LOG", engineLog.getFullPathName().toRawUTF8(), 1);

    constexpr int blockSize = 512;
    // Declared before the processor, which keeps a pointer to it, so the host is destroyed last;
    // the editor, declared after both, goes first.
    FakePlayHead host;
    PexoraAudioProcessor processor;
    processor.setPlayHead(&host);
    processor.setRateAndBufferSizeDetails(44100.0, blockSize);
    processor.prepareToPlay(44100.0, blockSize);
    std::unique_ptr<PexoraAudioProcessorEditor> editor(
        dynamic_cast<PexoraAudioProcessorEditor*>(processor.createEditor()));
    EditorPeer e(*editor);
    e.stopTimer(); // the test ticks it
    e.jobClient->setEngineHostFile(engine);
    pumpMessages();

    juce::AudioBuffer<float> buffer(
        juce::jmax(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    juce::Random random(3);
    auto runBlock = [&] {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < blockSize; ++k)
                buffer.setSample(c, k, 0.5f * (random.nextFloat() - 0.5f));
        processor.processBlock(buffer, midi);
        // The position moves only after the block is processed, so each block sees the position of
        // its own first sample.
        if (host.playing)
            host.samplePosition += blockSize;
    };

    e.playAudio(); // arm
    ASSERT_TRUE(e.recordArmed);
    runBlock(); // stopped host: nothing records yet
    e.timerCallback();
    EXPECT_FALSE(processor.isRecording.load());

    host.playing = true;
    for (int tick = 0; tick < 40; ++tick) // two seconds of 50 ms ticks
    {
        // Four blocks of 512 samples are 2048 samples, about 46 ms at 44.1 kHz, which is close to
        // one tick.
        for (int b = 0; b < 4; ++b)
            runBlock();
        e.timerCallback();
    }
    EXPECT_TRUE(processor.isRecording.load());
    EXPECT_TRUE(e.transportBar.transportButton.recordActive);
    // About one live entry per tick is expected, so 40 ticks may give two fewer but no more.
    EXPECT_GE(e.waveformPanel.liveCount, 38);
    EXPECT_LE(e.waveformPanel.liveCount, 40);
    EXPECT_FALSE(e.isProcessing);

    host.playing = false;
    runBlock();
    EXPECT_FALSE(processor.isRecording.load());
    e.timerCallback(); // the tick after the stop starts the job
    EXPECT_TRUE(e.isProcessing);
    EXPECT_FALSE(e.recordArmed);
    e.timerCallback(); // and only that one
    ASSERT_TRUE(pumpMessagesUntil([&] { return processor.stemsLoaded.load() && !e.isProcessing; }, 60000));
    pumpMessages(50);

    EXPECT_TRUE(processor.inputFolder.getChildFile("input.flac").existsAsFile());
    EXPECT_TRUE(e.hasProcessedAudio);
    EXPECT_TRUE(e.transportBar.transportButton.isEnabled());
    EXPECT_TRUE(e.stemStrips[0]->gainKnob.isEnabled());
    int starts = 0;
    for (const auto& line : juce::StringArray::fromLines(engineLog.loadFileAsString()))
        starts += line.contains("\"command\": \"start\"") ? 1 : 0;
    EXPECT_EQ(starts, 1); // one job
    processor.setPlayHead(nullptr);
}
} // namespace
