/*
 * Runs the standalone editor and its processor without an audio device: a StandaloneWindow builds
 * the pair, EditorPeer reaches the editor's inner parts, and the tests push blocks through
 * processBlock by hand. Dropped files go to a fake engine whose behaviour is chosen through the
 * FAKE_ENGINE_MODE environment variable, which is set before the drop that starts the job. The
 * job's outcome reaches the editor through the message loop, so the tests pump messages before
 * they check the editor's state.
 */
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "StandaloneWindow.h"
#include "common/FakeEngine.h"
#include "common/TestSandbox.h"

#include <cstdlib>

namespace
{
TEST(StandaloneWindow, HasItsOwnButtonsAndTakesDroppedAudioFiles)
{
    StandaloneWindow w;
    EditorPeer e(*w.editor);
    ASSERT_TRUE(e.isStandalone());
    EXPECT_EQ(e.getHeight(), 676);
    EXPECT_TRUE(e.transportBar.loadButton.isVisible());
    EXPECT_TRUE(e.transportBar.exportButton.isVisible());
    EXPECT_FALSE(e.transportBar.exportButton.isEnabled()); // nothing to export yet
    EXPECT_EQ(e.transportBar.transportButton.mode, TransportButton::playMode);
    EXPECT_EQ(inWindow(e, e.transportBar.transportButton).getY(), 236);
    EXPECT_EQ(inWindow(e, e.stemStrips[0]->gainKnob).getY(), 505);
    // The same count that WaveformView::pointsFor(800, 676, true) gives, so the panel and the free
    // function have to agree.
    EXPECT_EQ(e.waveformPanel.waveformPoints, 542);
    // The buttons' text grows with the window, not with the bar they sit in.
    for (auto* button : { &e.transportBar.loadButton, &e.transportBar.exportButton, &e.transportBar.reprocessButton })
        EXPECT_FLOAT_EQ(CustomLookAndFeel::buttonTextScale(*button), juce::jmin(800.0f / 797.0f, 676.0f / 600.0f));

    // These paths name no real files, so the answer rests on the extension alone, and upper case
    // counts as well.
    EXPECT_TRUE(e.isInterestedInFileDrag({ "/a/b/take.WAV" }));
    EXPECT_TRUE(e.isInterestedInFileDrag({ "/a/b/take.aif" }));
    EXPECT_FALSE(e.isInterestedInFileDrag({ "/a/b/take.txt" }));
    // Two files are refused together, although one .wav by itself would be taken.
    EXPECT_FALSE(e.isInterestedInFileDrag({ "/a/b/one.wav", "/a/b/two.wav" }));

    OpenWindow plugin; // inside a host no file is taken
    EXPECT_FALSE(plugin.editor->isInterestedInFileDrag({ "/a/b/take.wav" }));
    EXPECT_FALSE(EditorPeer(*plugin.editor).transportBar.loadButton.isVisible());
}

TEST(StandaloneWindow, LoadsAFileSeparatesItAndPlaysTheStems)
{
    const juce::File work(testing_sandbox::makeTempFolder("standalone").string());
    const auto engine = writeFakeEngine(work);
    setenv("FAKE_ENGINE_MODE", "complete", 1);

    StandaloneWindow w;
    EditorPeer e(*w.editor);
    auto& p = *w.processor;
    // The engine has to be set before the drop, because the drop starts the job at once:
    // isProcessing is already true when filesDropped returns.
    e.jobClient->setEngineHostFile(engine);

    const auto input = writeInput(work);
    e.filesDropped({ input.getFullPathName() }, 10, 10);
    EXPECT_TRUE(e.isProcessing);
    // Waits for both the stems and the end of the job, since the checks below need the two
    // together. A timeout ends the test here, as playback without stems would prove nothing.
    ASSERT_TRUE(pumpMessagesUntil([&] { return p.stemsLoaded.load() && !e.isProcessing; }, 60000));
    // Lets messages that are still queued reach the controls before their state is read.
    pumpMessages(50);

    EXPECT_TRUE(e.hasProcessedAudio);
    EXPECT_TRUE(e.waveformPanel.isReady());
    EXPECT_EQ(p.inputAudioFile, input);
    EXPECT_TRUE(e.transportBar.exportButton.isEnabled());
    EXPECT_FALSE(e.transportBar.progressBar.isVisible());
    EXPECT_TRUE(e.stemStrips[0]->gainKnob.isEnabled());

    // Nothing plays until the transport is started.
    EXPECT_EQ(w.runBlock(0).first, 0.0f);

    e.playAudio();
    ASSERT_TRUE(e.standaloneTransport->isPlaying());
    float stem = 0.0f, mix = 0.0f;
    const int blocks = 20; // more than the reported latency
    for (int block = 0; block < blocks; ++block)
    {
        // Bus 3 is read from channel 2 + 2 * 3 = 8 and the mix from channel 0. The loudest block
        // of each is kept, because the first blocks can be silent while the latency runs out.
        const auto [s, m] = w.runBlock(3);
        stem = juce::jmax(stem, s);
        mix = juce::jmax(mix, m);
    }
    EXPECT_GT(stem, 0.01f);
    EXPECT_GT(mix, 0.01f);
    // 20 blocks of 512 are 10240 samples. The block run before playAudio() is not in the count, so
    // a stopped transport must not advance.
    EXPECT_EQ(e.standaloneTransport->getPositionInSamples(), blocks * StandaloneWindow::blockSize);
    // Called by hand so that the playhead takes over the transport's position now, without waiting
    // for the timer.
    e.timerCallback();
    EXPECT_EQ(e.waveformPanel.getPlayhead(), blocks * StandaloneWindow::blockSize);

    // The space bar stops and starts it.
    EXPECT_TRUE(e.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_FALSE(e.standaloneTransport->isPlaying());
    EXPECT_EQ(w.runBlock(3).first, 0.0f);
    // Space with shift is not handled here, so the key is reported as unused.
    EXPECT_FALSE(e.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));

    // Playback stops by itself at the end of the stems.
    e.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey));
    // The limit keeps the loop finite if the transport never stops: 200 blocks are 102400 samples,
    // about 2.3 seconds at 44.1 kHz.
    for (int block = 0; block < 200 && e.standaloneTransport->isPlaying(); ++block)
        w.runBlock(0);
    EXPECT_FALSE(e.standaloneTransport->isPlaying());
}
} // namespace

namespace
{
// Output lags behind the transport's position by the latency, so stopping as soon as the position
// reaches the end would cut off the tail. A stem of constant level makes each of its samples
// countable in the output.
TEST(StandaloneWindow, PlaybackRunsUntilTheLastStemSampleHasComeOut)
{
    const juce::File folder(testing_sandbox::makeTempFolder("playout").string());
    const int length = 20000;
    {
        // The inner scope destroys the writer before loadStems() reads the file, because the WAV
        // header is completed only then.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::FileOutputStream(folder.getChildFile("kick.wav")), 44100.0, 2, 24, {}, 0));
        juce::AudioBuffer<float> audio(2, length);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < length; ++k)
                audio.setSample(c, k, 0.5f);
        writer->writeFromAudioSampleBuffer(audio, 0, length);
    }
    StandaloneWindow w;
    EditorPeer e(*w.editor);
    auto& p = *w.processor;
    // Loads the stem directly, with no engine job, and so the test sets the stemsLoaded flag
    // itself.
    p.loadStems(folder, { "kick" });
    p.stemsLoaded.store(true);
    e.playAudio();
    ASSERT_TRUE(e.standaloneTransport->isPlaying());

    // Every stem sample reaches the kick bus before the transport stops.
    int heard = 0;
    // 20000 samples fill a little over 39 blocks, so 400 leaves ample room for latency. The block
    // in which the transport stops is still counted, as isPlaying() is asked before a block and
    // not after it.
    for (int block = 0; block < 400 && e.standaloneTransport->isPlaying(); ++block)
    {
        juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), StandaloneWindow::blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        // Channel 2 is the left side of the first stem bus, after the main pair. The threshold is
        // half the stem's level of 0.5, so silence is not counted.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::abs(buffer.getSample(2, i)) > 0.25f)
                ++heard;
    }
    EXPECT_FALSE(e.standaloneTransport->isPlaying());
    // An exact match fails both when the tail is cut and when samples are repeated.
    EXPECT_EQ(heard, length);
}
} // namespace

namespace
{
TEST(StandaloneWindow, ProgressBarClickCancelsAndClosingNeverWaitsOnTheJob)
{
    const juce::File work(testing_sandbox::makeTempFolder("cancel").string());
    const auto engine = writeFakeEngine(work);
    // Slow mode keeps the job running long enough to be cancelled.
    setenv("FAKE_ENGINE_MODE", "slow", 1);
    const auto input = writeInput(work);
    {
        StandaloneWindow w;
        EditorPeer e(*w.editor);
        e.jobClient->setEngineHostFile(engine);
        e.filesDropped({ input.getFullPathName() }, 10, 10);
        ASSERT_TRUE(e.isProcessing);
        // Progress above zero shows that the engine is at work, so the click interrupts a running
        // job and not one about to start.
        ASSERT_TRUE(pumpMessagesUntil([&] { return e.transportBar.progressValue > 0.0; }, 30000));
        ASSERT_TRUE(e.transportBar.progressBar.onClick != nullptr);
        e.transportBar.progressBar.onClick(); // the click
        e.transportBar.progressBar.onClick(); // a second one is refused
        // The bar stays disabled between the request to cancel and the end of the job, which is
        // what tells the user that the click was taken.
        EXPECT_FALSE(e.transportBar.progressBar.isEnabled());
        ASSERT_TRUE(pumpMessagesUntil([&] { return !e.isProcessing; }, 30000));
        pumpMessages(50);
        EXPECT_FALSE(e.transportBar.progressBar.isVisible());
        EXPECT_TRUE(e.stemStrips[0]->gainKnob.isEnabled());
        EXPECT_TRUE(e.transportBar.transportButton.isEnabled());
        EXPECT_FALSE(w.processor->stemsLoaded.load());
    }
    {
        StandaloneWindow w;
        EditorPeer(*w.editor).jobClient->setEngineHostFile(engine);
        w.editor->filesDropped({ input.getFullPathName() }, 10, 10);
        pumpMessagesUntil([&] { return EditorPeer(*w.editor).transportBar.progressValue > 0.0; }, 30000);
        const auto started = juce::Time::getMillisecondCounter();
        // Only the editor goes; the processor lives on until w is destroyed, whose own
        // editor.reset() then finds nothing left to do.
        w.editor.reset(); // the host closes the window mid-job
        EXPECT_LT(juce::Time::getMillisecondCounter() - started, 8000u);
    }
    // The environment belongs to the whole process, so the mode is put back for tests that run
    // later.
    setenv("FAKE_ENGINE_MODE", "complete", 1);
}
} // namespace
