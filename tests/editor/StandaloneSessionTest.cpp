/*
 * Drives the standalone window through whole user sessions, with a scripted engine in place of the
 * real one. An environment variable picks how the engine behaves (complete, slow or failing with a
 * long error), and the tests drop files on the editor, pump messages until the job ends and then
 * check playback, alerts and export. Audio moves only when a test runs a block by hand, so silence
 * and a missing device can be staged exactly. The reopening tests save the processor's state,
 * destroy the window and build a new one from that state.
 */
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "common/FakeEngine.h"
#include "StandaloneWindow.h"
#include "WindowArtifacts.h"
#include "common/TestSandbox.h"
#include "jobclient/JobLog.h"
#include "platform/PlatformPaths.h"
#include "processor/FileLogger.h"

#include <cstdlib>
#include <mutex>

// A musician's session in the standalone application: load, separate, play,
// load the next file, cancel, close and reopen.
namespace
{
// Holds the temporary folder and the fake engine. Tests declare it before the window, so the
// window is gone by the time the destructor runs.
struct Session
{
    Session() : work(testing_sandbox::makeTempFolder("session").string()), engine(writeFakeEngine(work))
    {
        setenv("FAKE_ENGINE_MODE", "complete", 1);
    }
    // The environment belongs to the whole process, so a mode such as slow or long_error would
    // otherwise carry over into the next test.
    ~Session() { setenv("FAKE_ENGINE_MODE", "complete", 1); }

    // Drops the file on the window and waits for its stems.
    void separate(StandaloneWindow& w, const juce::File& input)
    {
        // The engine path set through this peer stays on the editor's job client, so later drops
        // on the same window need not set it again. A failed ASSERT here ends only this helper,
        // and the calling test goes on.
        EditorPeer e(*w.editor);
        e.jobClient->setEngineHostFile(engine);
        e.filesDropped({ input.getFullPathName() }, 10, 10);
        ASSERT_TRUE(pumpMessagesUntil([&] { return w.processor->stemsLoaded.load() && !e.isProcessing; }, 60000));
        pumpMessages(50);
    }

    // The order matters: engine is initialised from work, and members are initialised in the order
    // they are declared.
    juce::File work, engine;
};

// Runs the given number of blocks and returns the highest level any of them reported, so a result
// of exactly 0 means that every block was silent.
float loudestStemBlock(StandaloneWindow& w, int blocks)
{
    float loudest = 0.0f;
    for (int b = 0; b < blocks; ++b)
        loudest = juce::jmax(loudest, w.runBlock(0).second);
    return loudest;
}

TEST(StandaloneSession, ANewLoadUnloadsTheOldStemsAndACancelLeavesNothingToPlayOrExport)
{
    Session session;
    StandaloneWindow w;
    EditorPeer e(*w.editor);
    auto& p = *w.processor;
    session.separate(w, writeInput(session.work, "groove.wav"));
    e.playAudio();
    ASSERT_GT(loudestStemBlock(w, 20), 0.01f);

    // The next file: a slow separation, cancelled.
    setenv("FAKE_ENGINE_MODE", "slow", 1);
    // No messages are pumped between this drop and the checks below, so the old stems must be
    // unloaded within the call itself and not when the new job ends.
    e.filesDropped({ writeInput(session.work, "fill.wav").getFullPathName() }, 10, 10);
    EXPECT_FALSE(p.stemsLoaded.load());
    EXPECT_FALSE(e.standaloneTransport->isPlaying());
    EXPECT_FALSE(e.transportBar.exportButton.isEnabled());
    EXPECT_EQ(loudestStemBlock(w, 5), 0.0f);

    // Progress above zero shows that the job is under way, so the click cancels a running
    // separation and not one that has yet to begin.
    ASSERT_TRUE(pumpMessagesUntil([&] { return e.transportBar.progressValue > 0.0; }, 30000));
    e.transportBar.progressBar.onClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return !e.isProcessing; }, 30000));
    pumpMessages(50);

    EXPECT_FALSE(p.stemsLoaded.load());
    EXPECT_FALSE(e.transportBar.exportButton.isEnabled());
    EXPECT_FALSE(e.waveformPanel.isReady());
    // With no stems loaded, pressing play must leave the transport stopped, and the blocks after
    // it must be silent.
    e.playAudio();
    EXPECT_FALSE(e.standaloneTransport->isPlaying());
    EXPECT_EQ(loudestStemBlock(w, 5), 0.0f);

    // Export reached anyway says why nothing is written.
    e.exportAudio();
    EXPECT_EQ(e.lastAlertTitle, "Export");
    EXPECT_TRUE(e.lastAlertMessage.contains("no separated stems"));
}

TEST(StandaloneSession, AFailureOfKilobytesFitsTheAlertAndTheLogKeepsAllOfIt)
{
    Session session;
    setenv("FAKE_ENGINE_MODE", "long_error", 1);
    // The fake engine's failure: every one of 600 tensor names, some 28 KB.
    juce::StringArray names;
    // Each name has 44 characters plus the digits of its number; with the separators and the
    // 44-character prefix the text comes to 29332 characters, above the 28000 checked below.
    for (int i = 0; i < 600; ++i)
        names.add("layers." + juce::String(i) + ".weight (checkpoint [96], model [64])");
    const auto failure = "Separation failed: checkpoint does not fit: " + names.joinIntoString(", ");
    ASSERT_GT(failure.length(), 28000);

    // The log in pieces: other threads' lines end in a line feed, the
    // pieces of a long text do not.
    std::mutex lock;
    // The observer can be called from several threads, hence the mutex. Pieces are joined with
    // nothing between them, so the whole text is found only if they arrive complete and in order.
    juce::String pieces;
    setJobLogObserver([&](const juce::String& text) {
        std::lock_guard<std::mutex> guard(lock);
        if (!text.endsWithChar('\n'))
            pieces << text;
    });
    StandaloneWindow w;
    EditorPeer e(*w.editor);
    e.jobClient->setEngineHostFile(session.engine);
    e.filesDropped({ writeInput(session.work, "groove.wav").getFullPathName() }, 10, 10);
    ASSERT_TRUE(pumpMessagesUntil([&] { return !e.isProcessing && e.lastAlertTitle.isNotEmpty(); }, 60000));
    pumpMessages(50);
    // The observer refers to local variables of this test, so it is detached before they are read
    // and go out of scope.
    setJobLogObserver({});

    EXPECT_EQ(e.lastAlertTitle, "Separation Error");
    const auto shown = e.lastAlertMessage;
    // indexOf gives -1 when the hint is missing and 0 when no engine text comes before it; both
    // fail the check.
    const int hint = shown.indexOf("\n\nThe whole message ");
    ASSERT_GT(hint, 0) << shown;
    const auto engineText = shown.substring(0, hint);
    EXPECT_TRUE(engineText.startsWith("Separation failed: checkpoint does not fit: layers.0.weight")) << engineText;
    EXPECT_LE(engineText.length(), 242); // with the ellipsis
    // These three bytes are the UTF-8 form of the ellipsis, which counts as one character in the
    // length above.
    EXPECT_TRUE(engineText.endsWith(juce::String::fromUTF8("\xe2\x80\xa6")));
    EXPECT_FALSE(shown.contains("layers.599"));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(pieces.contains(failure)) << pieces.length() << " characters of pieces";
    }

    // On a display: the box itself, over the window and no wider than it.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
    {
        // The box may appear some time after lastAlertTitle is set, so the test waits for it and
        // keeps the pointer that the condition assigns.
        juce::AlertWindow* alert = nullptr;
        ASSERT_TRUE(pumpMessagesUntil([&] { return (alert = findAlert("Separation Error")) != nullptr; }));
        pumpMessages(50);
        EXPECT_LE(alert->getWidth(), e.getWidth());
        EXPECT_LE(alert->getHeight(), e.getHeight() / 2);
        saveArtifact(alert->createComponentSnapshot(alert->getLocalBounds()), "separation-error-alert.png");
        alert->exitModalState(0);
        pumpMessages(50);
    }
}

TEST(StandaloneSession, AlertsNameTheLogFileThatHoldsTheWholeTextAndShortOnesStayAsTheyAre)
{
    // With the desktop folder the log has a file; the logger looks for it anew.
    const auto logFolder = platform::userDesktopFolder().getChildFile("pexora");
    ASSERT_TRUE(logFolder.createDirectory().wasOk());
    releaseFileLogger();

    // Joined with spaces and without line breaks, so any break found in the log was put there by
    // the logger.
    juce::String failure = "Separation failed:";
    for (int i = 0; i < 700; ++i)
        failure << " layers." << i << ".weight";
    {
        StandaloneWindow w;
        EditorPeer e(*w.editor);
        e.showAlert("Export", "Some files could not be exported.");
        EXPECT_EQ(e.lastAlertMessage, "Some files could not be exported.");

        e.showAlert("Separation Error", failure);
        EXPECT_TRUE(e.lastAlertMessage.contains("\n\nThe whole message is in the log file ")) << e.lastAlertMessage;
        EXPECT_TRUE(e.lastAlertMessage.contains("pexora/pexora_log.txt")) << e.lastAlertMessage;
        EXPECT_FALSE(e.lastAlertMessage.contains("layers.699"));
        pumpMessages(50);
        // A box may not exist, for instance without a display, so each title is looked up before
        // it is dismissed.
        for (const auto* title : { "Export", "Separation Error" })
            if (auto* alert = findAlert(title))
                alert->exitModalState(0);
        pumpMessages(50);
    }
    // The file holds it in lines of a few hundred characters.
    const auto logged = logFolder.getChildFile("pexora_log.txt").loadFileAsString().removeCharacters("\r\n");
    // The text is already in memory with its line breaks removed, which joins the split message
    // again, so the folder can be deleted before the check.
    releaseFileLogger();
    logFolder.deleteRecursively();
    EXPECT_TRUE(logged.contains(failure.removeCharacters("\n")));
}

TEST(StandaloneSession, ReopeningKeepsTheLoadedFileForTheWaveformAndTheExportNames)
{
    Session session;
    // Declared outside the block so that the saved state outlives the first window, which is
    // destroyed before the second one is built.
    juce::MemoryBlock state;
    {
        StandaloneWindow w;
        session.separate(w, writeInput(session.work, "groove.wav"));
        w.processor->getStateInformation(state);
    }

    StandaloneWindow reopened(&state);
    auto& p = *reopened.processor;
    ASSERT_TRUE(p.stemsLoaded.load());
    EXPECT_EQ(p.inputAudioFile.getFileName(), "groove.wav");
    EXPECT_TRUE(EditorPeer(*reopened.editor).waveformPanel.isReady());
    EXPECT_GT(EditorPeer(*reopened.editor).waveformPanel.getSampleCount(), 0);

    const juce::File out(testing_sandbox::makeTempFolder("export").string());
    p.appProperties.getUserSettings()->setValue("exportMode", 1);                // raw stems
    p.appProperties.getUserSettings()->setValue("stemFileFormat", juce::var(0)); // as the engine wrote them
    ASSERT_TRUE(p.exportAudio(out).wasOk());
    // Export names come from the loaded file, so groove.wav gives groove_kick.wav, and the name
    // input must not show up in them.
    EXPECT_TRUE(out.getChildFile("groove_kick.wav").existsAsFile());
    EXPECT_FALSE(out.getChildFile("input_kick.wav").existsAsFile());
}

TEST(StandaloneSession, AProjectSavedWhileTheNextFileSeparatesReopensWithoutAnExport)
{
    Session session;
    juce::MemoryBlock state;
    {
        StandaloneWindow w;
        EditorPeer e(*w.editor);
        session.separate(w, writeInput(session.work, "groove.wav"));
        // The next file's job empties the stems folder; the window closes meanwhile.
        setenv("FAKE_ENGINE_MODE", "slow", 1);
        e.filesDropped({ writeInput(session.work, "fill.wav").getFullPathName() }, 10, 10);
        // The state has to be saved in the middle of the job; had it already ended, the test would
        // cover an ordinary reopening.
        ASSERT_TRUE(e.isProcessing);
        w.processor->getStateInformation(state);
    }

    StandaloneWindow reopened(&state);
    pumpMessages(50);
    EditorPeer e(*reopened.editor);
    // A longest length of 0 means that no stem was restored, so export must be disabled and, when
    // called directly, explain itself.
    EXPECT_EQ(reopened.processor->longestStemLength.load(), 0);
    EXPECT_FALSE(e.transportBar.exportButton.isEnabled());
    e.exportAudio();
    EXPECT_EQ(e.lastAlertTitle, "Export");
    EXPECT_TRUE(e.lastAlertMessage.contains("no separated stems"));
}

TEST(StandaloneSession, StripButtonsShowTheSwitchesTheProjectRestored)
{
    juce::MemoryBlock state;
    {
        StandaloneWindow w;
        EditorPeer e(*w.editor);
        e.stemStrips[2]->gateBox->getEnableToggle().triggerClick();
        e.stemStrips[3]->dynamicsBox->enableToggle->triggerClick();
        e.stemStrips[1]->kestrovaBox->enableToggle->triggerClick();
        // triggerClick delivers its click through the message queue, so the switches change only
        // once messages are pumped. The check below confirms that before the state is saved.
        pumpMessages();
        ASSERT_TRUE(e.stemStrips[2]->gateButton->active);
        w.processor->getStateInformation(state);
    }

    StandaloneWindow reopened(&state);
    pumpMessages(50);
    EditorPeer e(*reopened.editor);
    EXPECT_TRUE(e.stemStrips[2]->gateButton->active);
    EXPECT_TRUE(e.stemStrips[3]->dynamicsButton->active);
    EXPECT_TRUE(e.stemStrips[1]->kestrovaButton->active);
    // These two were never clicked; they show that a restored switch does not light another button
    // on its strip or the same button on another strip.
    EXPECT_FALSE(e.stemStrips[3]->gateButton->active);
    EXPECT_FALSE(e.stemStrips[0]->kestrovaButton->active);
}

TEST(StandaloneSession, PlayWithoutAnOutputDeviceSaysSoAndStops)
{
    Session session;
    StandaloneWindow w;
    EditorPeer e(*w.editor);
    session.separate(w, writeInput(session.work, "groove.wav"));

    // With a device the blocks move the transport and nothing is said.
    e.playAudio();
    // Twice the limit is run with one block before each tick, so the alert would appear here if
    // ticks were counted regardless of arriving blocks.
    for (int tick = 0; tick < 2 * RecordTransport::noDeviceTicks; ++tick)
    {
        w.runBlock(0);
        e.timerCallback();
    }
    EXPECT_TRUE(e.standaloneTransport->isPlaying());
    EXPECT_TRUE(e.lastAlertTitle.isEmpty());
    e.playAudio(); // stop

    // Without one no block ever comes.
    e.playAudio();
    ASSERT_TRUE(e.standaloneTransport->isPlaying());
    // playAudio toggles, so the third call started the transport again. Now only ticks arrive, and
    // by the last of noDeviceTicks it must have stopped and raised the alert.
    for (int tick = 0; tick < RecordTransport::noDeviceTicks; ++tick)
        e.timerCallback();
    EXPECT_FALSE(e.standaloneTransport->isPlaying());
    EXPECT_FALSE(e.transportBar.transportButton.playActive);
    EXPECT_EQ(e.lastAlertTitle, "No Audio Output");
    EXPECT_TRUE(e.lastAlertMessage.contains("No audio output device is open"));
}
} // namespace
