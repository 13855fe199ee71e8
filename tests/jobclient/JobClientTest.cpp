/*
 * Runs whole separation jobs through JobClient against a fake engine, a real child process whose
 * behaviour is chosen by an environment variable. JobClientTest connects the pieces: the
 * RecordingTarget holds the project's folders and files, the RecordingView notes what the window
 * would show and pumps posted calls, and the engine's log file shows which commands arrived. A
 * test sets the mode, makes the client, starts a job and pumps the view until the job ends, then
 * compares all three. Further tests cover the rules for which folders may be emptied.
 */
#include <gtest/gtest.h>

#include "common/FakeEngine.h"
#include "JobHarness.h"
#include "LogCapture.h"
#include "common/TestSandbox.h"
#include "jobclient/JobClient.h"
#include "jobclient/JobFolders.h"

#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>

namespace
{
// Short waits, in milliseconds, so that even the cases that run into a time limit end well within
// the limits given to pumpUntil().
JobTimings fastTimings()
{
    JobTimings t;
    t.settleAfterSpawn = 50;
    t.connectTimeout = 1000;
    t.connectRetry = 100;
    t.startReplyTimeout = 1500;
    t.replyTimeout = 1000;
    t.pollPeriod = 20;
    t.unansweredLimit = 1500;
    return t;
}

// Asks for any child of this process. ECHILD means there is neither a running one nor one that
// ended without being collected, so an engine still alive and a zombie both make this false.
bool noChildProcessLeft()
{
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Gives each test its own folder, project, view and engine log. The client is made by the test
// itself, since some tests change the project or the timings first.
class JobClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File(testing_sandbox::makeTempFolder("job").string());
        engineHost = writeFakeEngine(root.getChildFile("engine"));
        // The engine is a child process and learns of its log file through the environment. As the
        // folder is new for each test, a missing log means that no command was logged in this
        // test.
        engineLog = root.getChildFile("engine-commands.txt");
        ::setenv("FAKE_ENGINE_LOG", engineLog.getFullPathName().toRawUTF8(), 1);
        target = std::make_unique<RecordingTarget>(root);
        source = root.getChildFile("groove.wav");
        source.replaceWithText("not really audio");
    }

    void TearDown() override
    {
        // The client goes first, while the target and the view it was given still exist.
        client.reset();
        view.pumpFor(50); // calls posted by a destroyed client must do nothing
    }

    void makeClient(JobTimings timings = fastTimings())
    {
        client = std::make_unique<JobClient>(*target, view, timings);
        client->setEngineHostFile(engineHost);
    }

    // The engine inherits the mode when it is spawned, so this comes before the job starts. The
    // variable outlasts the test, so a test that starts an engine sets its own.
    static void engineMode(const char* mode) { ::setenv("FAKE_ENGINE_MODE", mode, 1); }

    // Reads the file anew on each call, as the engine adds to it while the test polls. With no
    // file yet the list is empty.
    juce::StringArray engineCommands() const
    {
        juce::StringArray lines;
        lines.addLines(engineLog.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    // True also before any job has started, so it tells something only after a start.
    bool jobEnded() { return !client->isProcessing(); }

    juce::File root, engineHost, engineLog, source;
    std::unique_ptr<RecordingTarget> target;
    RecordingView view;
    // Declared last and so destroyed first, before the target and the view it was given.
    std::unique_ptr<JobClient> client;
};

// The parameter chooses FLAC stems (true) or the default format (false).
class CompletedJob : public JobClientTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CompletedJob, SendsTheJobLoadsTheStemsAndLetsTheEngineGo)
{
    const bool flac = GetParam();
    view.flac = flac;
    engineMode("complete");
    makeClient();
    client->loadAudioFile(source, true);
    // Both hold as soon as the call returns, before any posted call has run, so the user cannot
    // start a second job in between.
    EXPECT_TRUE(client->isProcessing());
    EXPECT_FALSE(view.controlsEnabled);

    // The end of the job alone is not enough, since a failed job ends too.
    ASSERT_TRUE(view.pumpUntil([&] { return target->stemsLoaded && jobEnded(); }, 20000))
        << view.alerts.joinIntoString("\n");
    // "quit" gets no wait for its reply: give the engine time to log it.
    view.pumpUntil([&] { return engineCommands().contains("{\"command\": \"quit\"}"); }, 5000);

    const auto commands = engineCommands();
    // The shortest good run has four commands: start, one progress, ack_complete and quit.
    ASSERT_GE(commands.size(), 4);
    // Compared as a whole, so the order of the arguments and the spacing count too. The FLAC
    // option is added at the end and only when chosen.
    const juce::String expectedStart =
        "{\"command\": \"start\", \"args\": [\"--force_cpu\", \"--config_path=pexora.yaml\", "
        "\"--start_check_point=pexora3.ckpt\", \"--input_folder="
        + target->input.getFullPathName()
        + "\", "
          "\"--store_dir="
        + target->stems.getFullPathName() + "\", \"--output_rate=48000\"" + (flac ? ", \"--FLAC\"" : "") + "]}";
    EXPECT_EQ(commands[0], expectedStart);
    // Everything between the start and the last two commands must be a progress request. With 5
    // commands these are indices 1 and 2.
    for (int i = 1; i < commands.size() - 2; ++i)
        EXPECT_EQ(commands[i], "{\"command\": \"progress\"}");
    EXPECT_EQ(commands[commands.size() - 2], "{\"command\": \"ack_complete\"}");
    EXPECT_EQ(commands[commands.size() - 1], "{\"command\": \"quit\"}");

    EXPECT_TRUE(target->input.getChildFile("groove.wav").existsAsFile());
    EXPECT_EQ(target->loadedCount.load(), 7);
    // The project names the file the user chose, not its copy in the input folder.
    EXPECT_EQ(target->inputAudioFile, source);
    EXPECT_EQ(target->processedMode, "Drum Track");
    EXPECT_GT(view.stemsLength, 0);
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_TRUE(view.transportEnabled);
    EXPECT_TRUE(view.controlsEnabled);
    EXPECT_TRUE(view.waveformReady);
    EXPECT_EQ(view.waveformsComputed, 1);
    EXPECT_FALSE(view.busy);

    // Progress is capped below 1 until the stems are loaded.
    ASSERT_FALSE(view.progress.isEmpty());
    EXPECT_EQ(view.progress.getLast(), 1.0);
    for (int i = 0; i < view.progress.size() - 1; ++i)
        EXPECT_LE(view.progress[i], 0.99);

    // The client has to go before the check, since the engine may still be on its way out after
    // "quit".
    client.reset();
    EXPECT_TRUE(noChildProcessLeft());
}

INSTANTIATE_TEST_SUITE_P(StemFormats, CompletedJob, ::testing::Values(false, true));

TEST_F(JobClientTest, ProgressShownIsCappedAndMissingProgressReadsAsZero)
{
    engineMode("odd_progress");
    makeClient();
    client->loadAudioFile(source, false);
    ASSERT_TRUE(view.pumpUntil([&] { return target->stemsLoaded && jobEnded(); }, 20000))
        << view.alerts.joinIntoString("\n");
    // Three reports are needed for the values below: one too large, one missing and one that is no
    // number.
    ASSERT_GE(view.progress.size(), 3);
    // 1.5 and a text both show as 0.99; a reply without "progress" shows 0.
    EXPECT_EQ(view.progress[0], 0.99);
    EXPECT_EQ(view.progress[1], 0.0);
    EXPECT_EQ(view.progress[2], 0.99);
}

TEST_F(JobClientTest, RecordedJobSeparatesTheRecordingInPlace)
{
    engineMode("complete");
    makeClient();
    // The recording already lies in the input folder that a job works from, so it must neither be
    // deleted nor be copied over itself. The old stem, in contrast, has to go.
    target->recording = target->input.getChildFile("input.flac");
    target->recording.replaceWithText("recorded");
    target->stems.getChildFile("old.wav").replaceWithText("stale stem");

    client->startRecordedJob();
    ASSERT_TRUE(view.pumpUntil([&] { return target->stemsLoaded && jobEnded(); }, 20000))
        << view.alerts.joinIntoString("\n");
    EXPECT_EQ(target->inputAudioFile, target->recording);
    EXPECT_TRUE(target->recording.existsAsFile());
    EXPECT_FALSE(target->stems.getChildFile("old.wav").exists());
}

// One engine mode and a part of the message it must lead to. The text is UTF-8 and is read as
// such, since one of them contains an accented letter.
struct FailureCase
{
    const char* mode;
    const char* alert;
};

class FailedJob : public JobClientTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailedJob, EndsWithAMessageAndTheWindowUsableAgain)
{
    engineMode(GetParam().mode);
    makeClient();
    client->loadAudioFile(source, false);

    ASSERT_TRUE(view.pumpUntil([&] { return jobEnded(); }, 20000));
    // Leaves time for a second message to turn up, so that the count of one below means something.
    view.pumpFor(100);
    ASSERT_EQ(view.alerts.size(), 1) << view.alerts.joinIntoString("\n");
    EXPECT_TRUE(view.alerts[0].contains(juce::String::fromUTF8(GetParam().alert))) << view.alerts[0];
    // The engine's progress reports are no reason, and a message never trails off.
    EXPECT_FALSE(view.alerts[0].contains("Progress:")) << view.alerts[0];
    EXPECT_FALSE(view.alerts[0].trimEnd().endsWithChar(':')) << view.alerts[0];
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(view.controlsEnabled);
    EXPECT_TRUE(view.transportEnabled);
    // A failed job must not pass for a finished one: no stems are loaded and no stem length is
    // shown.
    EXPECT_FALSE(target->stemsLoaded);
    EXPECT_EQ(view.stemsLength, -1);

    client.reset();
    EXPECT_TRUE(noChildProcessLeft());
}

// Each mode breaks the job at another stage: before listening, at the start reply, during
// progress, by a signal, or after completion without any stems. The mode also names the test, so
// it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EngineFaults, FailedJob,
    ::testing::Values(FailureCase { "die_after_start", "Separation Error" },
                      FailureCase { "silent", "No valid response received from the Python script." },
                      FailureCase { "start_error", "refused the job: bad arguments" },
                      FailureCase { "job_failed", "Separation failed: checkpoint missing" },
                      FailureCase { "hang_progress", "stopped answering" },
                      FailureCase { "no_listen", "stopped before it accepted a connection (exit status 2):\n"
                                                 "engine failed before listening: \xc3\xa9" },
                      FailureCase { "no_stems", "produced no stems" },
                      FailureCase { "crash", "stopped unexpectedly: it crashed (signal 11, Segmentation fault)." },
                      FailureCase { "killed", "stopped unexpectedly: it was killed (signal 9, Killed)." },
                      FailureCase { "foreign_listener", "served by another program" }),
    [](const auto& test) { return std::string(test.param.mode); });

TEST_F(JobClientTest, EngineOutputReachesTheLogEvenWhenItDiesAtOnce)
{
    LogCapture capture;
    engineMode("no_listen");
    makeClient();
    client->loadAudioFile(source, false);
    ASSERT_TRUE(view.pumpUntil([&] { return jobEnded(); }, 20000));
    // The output is copied by a thread of its own and may lag behind the end of the job. The
    // reader's closing line tells that all of it has been read, and the pumping after it lets
    // calls still queued run.
    view.pumpUntil([&] { return capture.text().contains("ProcessOutputReader has exited"); }, 3000);
    view.pumpFor(50);
    EXPECT_TRUE(capture.text().contains(juce::String::fromUTF8("engine failed before listening: \xc3\xa9\n")));
}

TEST_F(JobClientTest, MissingEngineHostEndsTheJobWithAMessage)
{
    makeClient();
    // Replaces the file that makeClient() set, so it has to come after it.
    client->setEngineHostFile(root.getChildFile("nowhere/enginehost"));
    client->loadAudioFile(source, false);
    ASSERT_TRUE(view.pumpUntil([&] { return jobEnded(); }, 5000));
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_TRUE(view.alerts[0].contains("not installed"));
}

// The copy into the input folder is made while the engine starts: when it
// fails, the job ends with the copy's plain message, and the engine started
// for it is gone before the window is usable again.
TEST_F(JobClientTest, ACopyThatFailsEndsTheJobWithItsMessageAndNoEngineLeft)
{
    engineMode("complete");
    makeClient();
    // The folder's emptying keeps sub-folders: one of the file's name takes the copy's place.
    const auto inTheWay = target->input.getChildFile(source.getFileName());
    ASSERT_TRUE(inTheWay.createDirectory());
    // Content makes sure that the folder cannot be removed as an empty one and stays in the copy's
    // way.
    inTheWay.getChildFile("kept.txt").replaceWithText("kept");

    client->loadAudioFile(source, false);
    ASSERT_TRUE(view.pumpUntil([&] { return jobEnded(); }, 10000));
    view.pumpFor(100);
    ASSERT_EQ(view.alerts.size(), 1) << view.alerts.joinIntoString("\n");
    EXPECT_TRUE(view.alerts[0].contains("Separation Error")) << view.alerts[0];
    EXPECT_TRUE(view.alerts[0].contains("The audio file could not be copied into the project's input folder."))
        << view.alerts[0];
    // No command was logged: the engine was started, but the job never got as far as sending it
    // work.
    EXPECT_FALSE(engineLog.exists());
    EXPECT_TRUE(noChildProcessLeft());
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(view.controlsEnabled);
    EXPECT_TRUE(view.transportEnabled);
    EXPECT_FALSE(target->stemsLoaded);
}

TEST_F(JobClientTest, CancelInterruptsQuitsAndLeavesTheWindowIdle)
{
    LogCapture capture;
    engineMode("slow");
    makeClient();
    client->loadAudioFile(source, false);
    // A progress of 0.1 on show means that the job is connected and polling, so the cancel meets
    // it in the middle of the work.
    ASSERT_TRUE(view.pumpUntil([&] { return view.progress.contains(0.1); }, 20000)) << view.alerts.joinIntoString("\n");

    // The first request is taken at once and switches the progress bar off. The second finds it
    // pending and is only logged, which is why a single interrupt is sent and the recording is
    // stopped once.
    client->requestCancel();
    EXPECT_FALSE(view.progressBarEnabled);
    client->requestCancel();
    EXPECT_TRUE(capture.text().contains("Cancel action ignored; already in progress.\n"));

    ASSERT_TRUE(view.pumpUntil([&] { return jobEnded(); }, 10000));
    view.pumpUntil([&] { return engineCommands().contains("{\"command\": \"quit\"}"); }, 5000);
    const auto commands = engineCommands();
    ASSERT_GE(commands.size(), 3);
    // The interrupt has to come before the quit, so that the engine ends the running separation
    // first.
    EXPECT_EQ(commands[commands.size() - 2], "{\"command\": \"interrupt\"}");
    EXPECT_EQ(commands[commands.size() - 1], "{\"command\": \"quit\"}");
    EXPECT_EQ(target->recordingStops, 1);
    EXPECT_EQ(view.transportResets, 1);
    EXPECT_TRUE(view.transportEnabled);
    EXPECT_TRUE(view.controlsEnabled);
    // A cancelled job is no failure and shows no message.
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_FALSE(target->stemsLoaded);

    // With the job over, the same request is refused for another reason and logs another text.
    client->requestCancel();
    EXPECT_TRUE(capture.text().contains("Cancel action ignored; cannot cancel at this time.\n"));
}

TEST_F(JobClientTest, CancelWhileConnectingEndsTheJob)
{
    engineMode("sleep");
    makeClient();
    client->loadAudioFile(source, false);
    // 300 ms is past the settling time of 50 and within the connect limit of 1000, so the cancel
    // falls into the connection attempts.
    view.pumpFor(300);
    client->requestCancel();
    ASSERT_TRUE(view.pumpUntil([&] { return jobEnded(); }, 5000));
    EXPECT_TRUE(view.alerts.isEmpty());
    EXPECT_EQ(view.transportResets, 1);
    client.reset();
    EXPECT_TRUE(noChildProcessLeft());
}

TEST_F(JobClientTest, AStaleCancelRequestDoesNotCancelTheNextJob)
{
    // The first job fails at once for want of an engine file. That leaves the client in the state
    // where a late cancel can be left over.
    makeClient();
    client->setEngineHostFile(root.getChildFile("nowhere/enginehost"));
    client->loadAudioFile(source, false);
    ASSERT_TRUE(view.pumpUntil([&] { return jobEnded(); }, 5000));
    client->requestCancel(); // accepted, but no job is left to consume it

    engineMode("complete");
    client->setEngineHostFile(engineHost);
    client->loadAudioFile(source, false);
    ASSERT_TRUE(view.pumpUntil([&] { return target->stemsLoaded && jobEnded(); }, 20000))
        << view.alerts.joinIntoString("\n");
    // A leftover request would show here as an interrupt sent to the new engine.
    EXPECT_FALSE(engineCommands().contains("{\"command\": \"interrupt\"}"));
}

// The mode keeps the job in one kind of wait: for a connection, for the start reply or between
// progress polls.
struct ClosingCase
{
    const char* mode;
    const char* waitFor; // an engine command that shows the job got that far
};

class ClosingDuringJob : public JobClientTest, public ::testing::WithParamInterface<ClosingCase>
{
};

TEST_P(ClosingDuringJob, NeverBlocksAndLeavesNoEngine)
{
    // The real waits: 3 s between connection attempts, 30 s for the start reply.
    auto timings = JobTimings {};
    // Only the settling time is shortened, so the job reaches the wait under test sooner; the long
    // waits stay as they are.
    timings.settleAfterSpawn = 50;
    engineMode(GetParam().mode);
    makeClient(timings);
    client->loadAudioFile(source, false);

    const juce::String waitFor = GetParam().waitFor;
    // An engine that never listens logs no command to wait for, so for the empty text a fixed time
    // has to do.
    if (waitFor.isNotEmpty())
        ASSERT_TRUE(view.pumpUntil([&] { return engineCommands().joinIntoString("\n").contains(waitFor); }, 10000));
    else
        view.pumpFor(500);

    const auto before = juce::Time::getMillisecondCounter();
    client.reset();
    // Below the 3 s of a single connection retry and far below the 30 s start reply: the
    // destructor has to break the waits off, not sit through them.
    EXPECT_LT(juce::Time::getMillisecondCounter() - before, 2000u);
    EXPECT_TRUE(noChildProcessLeft());
}

INSTANTIATE_TEST_SUITE_P(Waits, ClosingDuringJob,
                         ::testing::Values(ClosingCase { "sleep", "" }, ClosingCase { "silent", "start" },
                                           ClosingCase { "slow", "progress" }),
                         [](const auto& test) { return std::string(test.param.mode); });

TEST_F(JobClientTest, RefusesToEmptyAFolderThatIsNotThePluginsOwn)
{
    engineMode("complete");
    makeClient();
    // A folder with foreign content is given as the stems folder. A job empties that folder before
    // it starts, so only a refusal saves the file.
    const auto documents = root.getChildFile("Documents");
    documents.createDirectory();
    const auto precious = documents.getChildFile("thesis.txt");
    precious.replaceWithText("years of work");
    target->stems = documents;

    client->loadAudioFile(source, false);
    view.pumpFor(300);
    EXPECT_TRUE(precious.existsAsFile());
    // The refusal comes before the engine gets any command.
    EXPECT_FALSE(engineLog.exists());
    ASSERT_EQ(view.alerts.size(), 1);
    EXPECT_FALSE(client->isProcessing());
}

// Says which of the two folders the project has and which way the job is started. The name becomes
// the test's name.
struct UnsetFolderCase
{
    const char* name;
    bool inputSet, stemsSet, recorded;
};

class UnsetProjectFolder : public JobClientTest, public ::testing::WithParamInterface<UnsetFolderCase>
{
};

TEST_P(UnsetProjectFolder, IsRefusedBeforeAnythingIsCopiedOrStarted)
{
    engineMode("complete");
    makeClient();
    // An empty folder path must not turn into the file system's root.
    const auto chosen = root.getChildFile("vorami-unset-folder-" + juce::Uuid().toString() + ".wav");
    chosen.replaceWithText("not really audio");
    // Where the copy would land if an empty folder path were joined with the file name. The UUID
    // in the name keeps this from matching, and later deleting, a file that was there before.
    const auto strayCopy = juce::File("/" + chosen.getFileName());
    // The recording's path is derived from the input folder, so it is made before that folder may
    // be unset.
    target->recording = target->input.getChildFile("input.flac");
    target->recording.replaceWithText("recorded");
    if (!GetParam().inputSet)
        target->input = juce::File();
    if (!GetParam().stemsSet)
        target->stems = juce::File();

    if (GetParam().recorded)
        client->startRecordedJob();
    else
        client->loadAudioFile(chosen, false);
    view.pumpFor(300);

    const bool strayed = strayCopy.existsAsFile();
    // Deleted before the first expectation, so a failing run leaves no file behind in the root
    // folder.
    strayCopy.deleteFile();
    EXPECT_FALSE(strayed);
    EXPECT_FALSE(engineLog.exists());
    ASSERT_EQ(view.alerts.size(), 1) << view.alerts.joinIntoString("\n");
    EXPECT_TRUE(view.alerts[0].contains("no input or stems folder")) << view.alerts[0];
    EXPECT_FALSE(client->isProcessing());
    EXPECT_TRUE(view.controlsEnabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsetProjectFolder,
                         ::testing::Values(UnsetFolderCase { "LoadWithoutInput", false, true, false },
                                           UnsetFolderCase { "LoadWithoutStems", true, false, false },
                                           UnsetFolderCase { "RecordedWithoutStems", true, false, true }),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(JobClientTest, CallsPostedBeforeTheClientWentDoNothing)
{
    engineMode("slow");
    makeClient();
    client->loadAudioFile(source, false);
    ASSERT_TRUE(view.pumpUntil([&] { return view.progress.contains(0.1); }, 20000));
    juce::Thread::sleep(200); // let progress posts queue up
    // Destroyed without pumping the view after the sleep, so calls from the job may still be
    // queued for a client that no longer exists.
    client.reset();
    const auto shown = view.progress.size();
    // Runs what was queued. A call that still reached the view would add a progress value to the
    // ones counted before.
    view.pumpFor(100);
    EXPECT_EQ(view.progress.size(), shown);
}

// The parameter names the project folder in which the chosen file lies.
class FileFromTheProject : public JobClientTest, public ::testing::WithParamInterface<const char*>
{
};

// Re-separating the project's own input, or one of its stems, chosen by Load Audio.
TEST_P(FileFromTheProject, IsSetAsideBeforeItsFolderIsEmptiedAndSeparated)
{
    const bool fromStems = juce::String(GetParam()) == "stems";
    // For "input" this is the very path that the copy gets later; for "stems" it lies in a folder
    // that is emptied as well. Either way the file would be lost if the folders were emptied
    // before it was saved.
    const auto chosen = (fromStems ? target->stems : target->input).getChildFile("take.wav");
    chosen.replaceWithText("the take");
    target->stems.getChildFile("kick.wav").replaceWithText("an old stem");
    engineMode("complete");
    makeClient();
    client->loadAudioFile(chosen, true);
    ASSERT_TRUE(view.pumpUntil([&] { return target->stemsLoaded && jobEnded(); }, 20000))
        << view.alerts.joinIntoString("\n");
    EXPECT_TRUE(view.alerts.isEmpty()) << view.alerts.joinIntoString("\n");
    // The content is compared, not just the name, as an empty or wrong file under the same name
    // would pass otherwise.
    const auto copy = target->input.getChildFile("take.wav");
    EXPECT_EQ(copy.loadFileAsString(), "the take");
    EXPECT_EQ(target->loadedCount.load(), 7);
    // The input the project names is the copy that the job separated.
    EXPECT_EQ(target->inputAudioFile, copy);
    // The chosen stem does not stay among the new ones, where it could be taken for a result.
    EXPECT_EQ(target->stems.getChildFile("take.wav").existsAsFile(), false);
}

INSTANTIATE_TEST_SUITE_P(Folders, FileFromTheProject, ::testing::Values("input", "stems"));

// A path, the last folder name asked for, and whether such a folder may be emptied.
struct FolderCase
{
    const char* path;
    const char* leaf;
    bool own;
};

// Needs no client and no engine: the cases concern paths alone, and nothing is created on disk.
class ProjectFolders : public ::testing::TestWithParam<FolderCase>
{
};

TEST_P(ProjectFolders, OnlyThePluginsOwnFoldersAreEmptied)
{
    EXPECT_EQ(isPluginProjectFolder(juce::File(GetParam().path), GetParam().leaf), GetParam().own) << GetParam().path;
}

// In the accepted cases the last part equals the leaf asked for, and the project's folder lies
// right in the plug-in's own folder or in the Audio folder below it. The rejected ones each break
// this: another leaf, too few levels, or a foreign folder in the place of the plug-in's own. The
// name "stems" alone is never enough.
INSTANTIATE_TEST_SUITE_P(Paths, ProjectFolders,
                         ::testing::Values(FolderCase { "/h/.local/share/Pexora/cache/input", "input", true },
                                           FolderCase { "/h/.local/share/Pexora/cache/stems", "stems", true },
                                           FolderCase { "/h/.local/share/Pexora/Audio/0a1b2c/stems", "stems", true },
                                           FolderCase { "/h/Music/Pexora/0a1b2c/input", "input", true },
                                           FolderCase { "/h/.local/share/Pexora/Audio/0a1b2c/stems", "input", false },
                                           FolderCase { "/h/Documents", "stems", false },
                                           FolderCase { "/h/stems", "stems", false },
                                           FolderCase { "/stems", "stems", false },
                                           FolderCase { "/h/Music/Other/0a1b2c/stems", "stems", false },
                                           FolderCase { "/h/Audio/0a1b2c/stems", "stems", false }));

// Only the files directly in the folder go. The hidden one counts as a file, while the sub-folder
// stays along with its content.
TEST(ProjectFolderClearing, DeletesFilesHiddenOnesTooButKeepsSubFolders)
{
    const juce::File folder(testing_sandbox::makeTempFolder("clear").string());
    folder.getChildFile("a.wav").replaceWithText("a");
    folder.getChildFile(".hidden").replaceWithText("h");
    folder.getChildFile("sub").createDirectory();
    folder.getChildFile("sub/inner.wav").replaceWithText("i");

    EXPECT_TRUE(deleteFilesIn(folder));
    EXPECT_FALSE(folder.getChildFile("a.wav").exists());
    EXPECT_FALSE(folder.getChildFile(".hidden").exists());
    EXPECT_TRUE(folder.getChildFile("sub/inner.wav").existsAsFile());
}

// The path has the accepted form, so the link alone must cause the refusal. Emptying the folder
// through the link would delete files in a place that is not the plug-in's.
TEST(ProjectFolderClearing, ALinkedProjectFolderIsNotTheplugInsOwn)
{
    const juce::File base(testing_sandbox::makeTempFolder("links").string());
    const auto elsewhere = base.getChildFile("elsewhere");
    elsewhere.createDirectory();
    const auto project = base.getChildFile("Pexora/cache");
    project.createDirectory();
    // Creates the link at the given path, pointing to `elsewhere`.
    elsewhere.createSymbolicLink(project.getChildFile("stems"), true);
    EXPECT_FALSE(isPluginProjectFolder(project.getChildFile("stems"), "stems"));
}
}

// A restore or the settings page may point the project at other folders while
// a job runs: the job separates into, and loads its stems from, the folders
// it started with.
TEST_F(JobClientTest, AJobKeepsTheFoldersItStartedWith)
{
    engineMode("complete");
    auto timings = fastTimings();
    timings.settleAfterSpawn = 300; // the folders move while the engine starts
    makeClient(timings);
    // Copies of the first folders, needed later because the target's own members are about to
    // change.
    const auto input = target->input;
    const auto stems = target->stems;
    client->loadAudioFile(source, true);
    ASSERT_TRUE(client->isProcessing());
    // A sibling of the whole project folder, so the new folders share no path with the old ones.
    const auto moved = target->stems.getParentDirectory().getSiblingFile("moved");
    target->input = moved.getChildFile("input");
    target->stems = moved.getChildFile("stems");
    ASSERT_TRUE(target->input.createDirectory());
    ASSERT_TRUE(target->stems.createDirectory());

    ASSERT_TRUE(view.pumpUntil([&] { return target->stemsLoaded && jobEnded(); }, 20000))
        << view.alerts.joinIntoString("\n");
    const auto commands = engineCommands();
    ASSERT_FALSE(commands.isEmpty());
    // The closing quote is part of the text searched for, so a longer path that merely begins the
    // same way does not match.
    EXPECT_TRUE(commands[0].contains("\"--input_folder=" + input.getFullPathName() + "\"")) << commands[0];
    EXPECT_TRUE(commands[0].contains("\"--store_dir=" + stems.getFullPathName() + "\"")) << commands[0];
    EXPECT_EQ(target->loadedCount.load(), 7);
    // Seven stems were loaded although the new stems folder is empty, so they came from the folder
    // that the job started with.
    EXPECT_EQ(target->stems.getNumberOfChildFiles(juce::File::findFiles), 0);
}
