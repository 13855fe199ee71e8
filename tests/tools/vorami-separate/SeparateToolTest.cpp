/*
 * Apart from one check of the rendered groove, these tests run the separation tool as a real child
 * process against a fake engine. They judge it by what its user would meet: exit status, printed
 * text, the output folder and whatever stays in the temporary folder. FAKE_ENGINE_MODE picks how
 * the engine behaves and FAKE_ENGINE_LOG names a file that stays absent when no job ran. Both pass
 * through the environment, so they must be set before the tool starts. Status 0 means done, 1 a
 * failed job or copy, 2 a command refused up front, 130 a cancelled run.
 */
#include <gtest/gtest.h>

#include "DrumGroove.h"
#include "common/FakeEngine.h"
#include "common/TestSandbox.h"

#include "jobclient/PosixSpawnProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
struct ToolRun
{
    // Stays -1 when the pipe could not be opened or the command did not exit normally, so it
    // cannot be mistaken for a real exit status.
    int status = -1;
    juce::String output;
};

// Runs the tool with TMPDIR in `root` and the fake engine in `root`/engine.
ToolRun runTool(const juce::File& root, const juce::String& arguments)
{
    const auto engine = writeFakeEngine(root.getChildFile("engine"));
    const juce::File tool(VORAMI_SEPARATE_TOOL);
    // TMPDIR is set for this one command only, which confines the tool's temporary files to the
    // sandbox without touching the test process. Errors are folded into standard output because
    // popen reads just that one stream. The fake engine's settings are inherited from the
    // environment.
    const auto command = "TMPDIR=" + root.getFullPathName().quoted('\'') + " " + tool.getFullPathName().quoted('\'')
                         + " --engine-dir " + engine.getParentDirectory().getFullPathName().quoted('\'') + " "
                         + arguments + " 2>&1";
    ToolRun run;
    if (FILE* pipe = ::popen(command.toRawUTF8(), "r"))
    {
        // A line longer than 511 bytes arrives in several pieces, and appending them puts it
        // together again.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            run.output << juce::String::fromUTF8(buffer);
        const int status = ::pclose(pipe);
        // pclose returns a wait status, not an exit code, so it has to be decoded first.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// A 16-bit PCM WAV file of silence, header written by hand so that any rate
// and frame count can be had.
void writeRawWav(const juce::File& file, juce::uint32 rate, juce::uint16 channels, juce::uint32 frames)
{
    juce::MemoryOutputStream out;
    // Two bytes per sample: 4410 frames in stereo make 17640 bytes.
    const juce::uint32 dataBytes = frames * channels * 2u;
    out.write("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 4 for WAVE, 24 for the format chunk
    // and 8 for the data chunk's header make 36, plus the samples. JUCE writes these integers in
    // little-endian order, as the format requires.
    out.writeInt((int) (36 + dataBytes));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(1);
    out.writeShort((short) channels);
    out.writeInt((int) rate);
    // Bytes per second, followed by bytes per frame. Both have to agree with rate, channels and
    // the 16-bit depth for the header to be consistent.
    out.writeInt((int) (rate * channels * 2u));
    out.writeShort((short) (channels * 2));
    out.writeShort(16);
    out.write("data", 4);
    out.writeInt((int) dataBytes);
    out.writeRepeatedByte(0, dataBytes);
    // A fatal assertion is allowed here only because the function returns void, and it leaves just
    // this helper: the calling test is marked failed but goes on.
    ASSERT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
}

// The lines the tool printed (a bar drawn in place counts as one per redraw).
juce::StringArray outputLines(const juce::String& output)
{
    juce::StringArray lines;
    // A progress bar redraws itself with carriage returns, so these are turned into line ends
    // before the text is split.
    lines.addTokens(output.replaceCharacter('\r', '\n'), "\n", "");
    lines.removeEmptyStrings();
    return lines;
}

// What the tool left in the temporary folder: work folders and logs.
juce::StringArray leftovers(const juce::File& temporaryFolder)
{
    juce::StringArray names;
    // Searches the top level only. The slash added to folder names lets a caller tell a leftover
    // work folder from a log, as a name with a slash cannot end in .log.
    for (const auto& entry :
         juce::RangedDirectoryIterator(temporaryFolder, false, "vorami-separate*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName() + (entry.isDirectory() ? "/" : ""));
    return names;
}

TEST(DrumGroove, IsAStereoGrooveWithHitsAndSilenceBetween)
{
    // At 44100 Hz the beats checked below lie 22050 samples, half a second, apart, and each is
    // measured over 2205 samples, or 50 ms. The last window ends at sample 156555, inside the
    // minimum length of four seconds.
    const auto groove = renderDrumGroove(44100.0);
    ASSERT_EQ(groove.getNumChannels(), 2);
    EXPECT_GT(groove.getNumSamples(), 4 * 44100);
    EXPECT_LT(groove.getNumSamples(), 8 * 44100);
    EXPECT_NEAR(groove.getMagnitude(0, groove.getNumSamples()), 0.8f, 1e-4f);
    // The first kick sounds at once; each beat carries energy.
    for (int beat = 0; beat < 8; ++beat)
        EXPECT_GT(groove.getRMSLevel(0, beat * 22050, 2205), 0.01f) << beat;
}

// The mode goes to the fake engine and also names the test, so it may hold only letters, digits
// and underscores.
struct ToolCase
{
    const char* mode;
    int exitCode;
};

class SeparateTool : public ::testing::TestWithParam<ToolCase>
{
};

// No input file is given, so the tool renders its own groove and separates that.
TEST_P(SeparateTool, SeparatesTheRenderedGrooveIntoAFolder)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool").string());
    const auto engine = writeFakeEngine(root.getChildFile("engine"));
    const auto output = root.getChildFile("stems out");
    const juce::File tool(VORAMI_SEPARATE_TOOL);
    ASSERT_TRUE(tool.existsAsFile());

    ::setenv("FAKE_ENGINE_MODE", GetParam().mode, 1);
    // The tool's work folder (kept after a failure, for its log) goes in the sandbox.
    const auto command = "TMPDIR=" + root.getFullPathName().quoted('\'') + " " + tool.getFullPathName().quoted('\'')
                         + " --engine-dir " + engine.getParentDirectory().getFullPathName().quoted('\'') + " -o "
                         + output.getFullPathName().quoted('\'') + " 2>&1";
    const int status = std::system(command.toRawUTF8());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().exitCode);

    // Expected whatever the engine does, because the groove's copy is put in the folder even when
    // the job fails afterwards.
    EXPECT_TRUE(output.getChildFile("drum-groove.wav").existsAsFile());
    // Comparing the two booleans covers both outcomes: all seven stems after success, and not one
    // of them after a failure.
    for (const char* stem : { "kick", "snare", "hh", "toms", "ride", "crash", "other" })
        EXPECT_EQ(output.getChildFile(juce::String(stem) + ".wav").existsAsFile(), GetParam().exitCode == 0) << stem;

    // The work folder never stays; only a failed job's log does.
    const auto left = leftovers(root);
    for (const auto& name : left)
        EXPECT_TRUE(name.endsWith(".log") && GetParam().exitCode != 0) << name;
    // The loop above would accept any number of logs after a failure, or none, so the count is
    // pinned here as well.
    EXPECT_EQ(left.size(), GetParam().exitCode == 0 ? 0 : 1) << left.joinIntoString(" ");
}

INSTANTIATE_TEST_SUITE_P(Engines, SeparateTool,
                         ::testing::Values(ToolCase { "complete", 0 }, ToolCase { "job_failed", 1 }),
                         [](const auto& test) { return std::string(test.param.mode); });
}

namespace
{
TEST(SeparateToolUsage, ACommandThatCannotBeCarriedOutExitsTwoBeforeAnyEngineStarts)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-usage").string());
    const auto aFile = root.getChildFile("plain.txt");
    aFile.replaceWithText("not a folder");
    const auto take = root.getChildFile("take.wav");
    writeRawWav(take, 44100, 2, 4410);
    // A take named like a stem, separated into its own folder.
    const auto snareTake = root.getChildFile("snare.wav");
    writeRawWav(snareTake, 44100, 2, 4410);
    // Remembered to show that the refused run left the take as it was, since its stem would have
    // had the same name.
    const auto snareBytes = snareTake.getSize();
    const auto fifo = root.getChildFile("pipe.wav");
    // Opening a named pipe for reading waits until somebody writes to it, so a tool that opened
    // this before checking the file type would hang here.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    root.getChildFile("notes.wav").replaceWithText("no audio here");
    // Zero bytes, unlike the next file, which has a valid header and no frames. The tool has a
    // message for each case.
    root.getChildFile("empty.wav").create();
    writeRawWav(root.getChildFile("no-frames.wav"), 44100, 2, 0);
    // This rate and the next lie outside the accepted 8000 to 384000 Hz, one on either side. The
    // files are otherwise well formed, so only the rate can be the reason for refusing them.
    writeRawWav(root.getChildFile("low-rate.wav"), 4000, 1, 400);
    writeRawWav(root.getChildFile("high-rate.wav"), 400000, 1, 400);
    const auto quoted = [&root](const char* name) { return root.getChildFile(name).getFullPathName().quoted(); };
    // Each row holds the arguments, the exit status and a phrase the output must contain, so that
    // a refusal for the wrong reason fails too. The help is the one row that exits with 0.
    const struct
    {
        juce::String arguments;
        int status;
        const char* mentions;
    } cases[] = {
        { "--help", 0, "Exit status: 0" },
        { quoted("absent.wav"), 2, "absent.wav: no such file" },
        { root.getFullPathName().quoted(), 2, "it is a directory" },
        { quoted("pipe.wav"), 2, "pipe.wav: not a regular file" },
        { quoted("notes.wav"), 2, "notes.wav: not a WAV, AIFF, FLAC or MP3 file that can be read" },
        { quoted("empty.wav"), 2, "empty.wav: the file is empty" },
        { quoted("no-frames.wav"), 2, "no-frames.wav: it holds no audio frames" },
        { quoted("low-rate.wav"), 2, "its sample rate of 4000 Hz is outside 8000 to 384000 Hz" },
        { quoted("high-rate.wav"), 2, "its sample rate of 400000 Hz is outside 8000 to 384000 Hz" },
        { "--no-such-option", 2, "no-such-option" },
        { quoted("take.wav") + " -o /proc/x", 2, "Cannot use the output folder: cannot create /proc/x" },
        { quoted("take.wav") + " -o " + aFile.getFullPathName().quoted(), 2, "plain.txt exists and is not a folder" },
        { snareTake.getFullPathName().quoted() + " -o " + root.getFullPathName().quoted(), 2,
          "the stem snare.wav would replace the input file" },
    };
    // The engine is set to succeed, so a job that slipped through would leave this log behind.
    // Checking for it once after the loop covers every row.
    const auto commands = root.getChildFile("engine-commands.txt");
    ::setenv("FAKE_ENGINE_LOG", commands.getFullPathName().toRawUTF8(), 1);
    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    for (const auto& c : cases)
    {
        const auto run = runTool(root, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_TRUE(run.output.contains(c.mentions)) << c.arguments << "\n" << run.output;
    }
    EXPECT_FALSE(commands.exists()) << "no job ran";
    EXPECT_EQ(snareTake.getSize(), snareBytes);
    EXPECT_FALSE(root.getChildFile("take-stems").exists());
    // A refused command must leave neither a work folder nor a log, in contrast to a failed job,
    // which keeps its log.
    EXPECT_TRUE(leftovers(root).isEmpty()) << leftovers(root).joinIntoString(" ");
    ::unsetenv("FAKE_ENGINE_LOG");
}

TEST(SeparateToolUsage, TheHelpNamesItsArgumentsPlainly)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-help").string());
    const auto run = runTool(root, "--help");
    EXPECT_EQ(run.status, 0);
    for (const char* shown : { "audio FILE", "-o,--output FOLDER", "--engine-dir FOLDER", "--overwrite", "--flac" })
        EXPECT_TRUE(run.output.contains(shown)) << shown << "\n" << run.output;
    for (const char* hidden : { "TEXT", ":FILE" })
        EXPECT_FALSE(run.output.contains(hidden)) << hidden << "\n" << run.output;
}

TEST(SeparateToolUsage, TheEnginesReasonReachesTheTerminalAndTheFolderTheRunMadeGoes)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-error").string());
    const auto input = root.getChildFile("take.wav");
    writeRawWav(input, 44100, 2, 4410);
    ::setenv("FAKE_ENGINE_MODE", "job_failed", 1);
    const auto run =
        runTool(root, input.getFullPathName().quoted() + " -o " + root.getChildFile("out").getFullPathName().quoted());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.contains("Separation failed: checkpoint missing")) << run.output;
    EXPECT_FALSE(run.output.contains("no stems")) << run.output;
    // The run was given an input file, so no groove was copied into the folder. It is still empty
    // after the failure and can go.
    EXPECT_FALSE(root.getChildFile("out").exists()) << "the folder the run made stays empty";

    // A folder the user had stays, empty or not.
    root.getChildFile("mine").createDirectory();
    // The same failure with a folder that was there before. Only the folder's survival matters, so
    // the run's result is not looked at.
    runTool(root, input.getFullPathName().quoted() + " -o " + root.getChildFile("mine").getFullPathName().quoted());
    EXPECT_TRUE(root.getChildFile("mine").isDirectory());
}

TEST(SeparateToolUsage, AStemThatCannotBeCopiedOutKeepsTheWorkFolderAndNeverTouchesTheInput)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-copy").string());
    const auto input = root.getChildFile("take.wav");
    writeRawWav(input, 44100, 2, 4410);
    // Kept in full, so that the comparison at the end finds a changed byte even if the length
    // stays the same.
    juce::MemoryBlock recording;
    ASSERT_TRUE(input.loadFileAsData(recording));
    // A folder where the kick stem should go: its copy cannot land.
    const auto output = root.getChildFile("out");
    // The inner folder keeps kick.wav from being empty, so it cannot be removed like an empty
    // folder to make room for the stem.
    ASSERT_TRUE(output.getChildFile("kick.wav").getChildFile("inside").createDirectory());
    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    // With --overwrite the entry already named kick.wav does not get the run refused up front, so
    // it reaches the copying step that is to fail.
    const auto run =
        runTool(root, input.getFullPathName().quoted() + " --overwrite -o " + output.getFullPathName().quoted());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.contains("cannot copy kick.wav")) << run.output;
    // The finished stems would be lost with the work folder, so it is kept when a copy fails and
    // the user is told where it is.
    EXPECT_TRUE(run.output.contains("The stems are in")) << run.output;
    juce::MemoryBlock after;
    ASSERT_TRUE(input.loadFileAsData(after));
    EXPECT_EQ(after, recording);
    // One stem that cannot be copied does not hold back the others.
    EXPECT_TRUE(output.getChildFile("snare.wav").existsAsFile());
}

TEST(SeparateToolUsage, CtrlCCancelsAndRemovesTheWorkFolder)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-cancel").string());
    const auto engine = writeFakeEngine(root.getChildFile("engine"));
    ::setenv("FAKE_ENGINE_MODE", "slow", 1);
    // This tool is started without a shell and inherits the test's own environment, so TMPDIR is
    // changed around the start and put back straight after it. Later tests would otherwise create
    // their folders in this sandbox.
    const auto savedTemporary = juce::SystemStats::getEnvironmentVariable("TMPDIR", {});
    ::setenv("TMPDIR", root.getFullPathName().toRawUTF8(), 1);
    PosixSpawnProcess tool;
    const bool started =
        tool.start({ VORAMI_SEPARATE_TOOL, "--engine-dir", engine.getParentDirectory().getFullPathName(), "-o",
                     root.getChildFile("out").getFullPathName() });
    ::setenv("TMPDIR", savedTemporary.toRawUTF8(), 1);
    ASSERT_TRUE(started);

    // The work folder appears at once; the slow engine then reports 10 % until cancelled.
    for (int i = 0; i < 200 && leftovers(root).isEmpty(); ++i)
        juce::Thread::sleep(50);
    // Waits at most 200 times 50 ms, ten seconds, and stops here if no work folder came, since an
    // interrupt would then prove nothing.
    ASSERT_FALSE(leftovers(root).isEmpty());
    // Gives the tool time to start the engine and get into the job, so that the signal meets a
    // running separation.
    juce::Thread::sleep(2000);
    ::kill(tool.getPid(), SIGINT);
    for (int i = 0; i < 200 && tool.isRunning(); ++i)
        juce::Thread::sleep(50);
    ASSERT_FALSE(tool.isRunning());
    // 130 is the shell's convention for a program ended by Ctrl+C: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(tool.getExitCode(), 130);
    EXPECT_TRUE(leftovers(root).isEmpty()) << leftovers(root).joinIntoString(" ");
    // The groove's copy is in the output folder, so the folder stays.
    EXPECT_TRUE(root.getChildFile("out").getChildFile("drum-groove.wav").existsAsFile());
}
}

namespace
{
TEST(SeparateToolFolders, LinksPlantedInASharedStemsFolderChangeNothingOutsideIt)
{
    // Another user of a shared folder points the names the run writes at files of ours.
    const juce::File root(testing_sandbox::makeTempFolder("tool-links").string());
    const auto outside = root.getChildFile("outside");
    const auto output = root.getChildFile("shared");
    ASSERT_TRUE(outside.createDirectory() && output.createDirectory());
    const auto victim = outside.getChildFile("victim.wav");
    victim.replaceWithText("our own recording");
    // The call goes the other way round than it reads: the link is created at the path given as
    // argument and points to the file it is called on.
    for (const char* name : { "drum-groove.wav", "kick.wav", ".kick.wav.partial", ".drum-groove.wav.partial" })
        ASSERT_TRUE(victim.createSymbolicLink(output.getChildFile(name), true)) << name;
    // This link points to a file that does not exist. Writing through it would create that file,
    // which the count of entries in the outside folder would reveal.
    ASSERT_TRUE(outside.getChildFile("absent.wav").createSymbolicLink(output.getChildFile("snare.wav"), true));

    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    // Run without an input file, so the groove's copy is written too and its planted link comes
    // into play.
    const auto run = runTool(root, "--overwrite -o " + output.getFullPathName().quoted());
    EXPECT_EQ(run.status, 0) << run.output;

    EXPECT_EQ(victim.loadFileAsString(), "our own recording");
    // Only the victim may be there.
    EXPECT_EQ(outside.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
    for (const char* name : { "drum-groove.wav", "kick.wav", "snare.wav" })
    {
        const auto file = output.getChildFile(name);
        EXPECT_FALSE(file.isSymbolicLink()) << name;
        // The text behind the links is a few words long, so a size above 1000 bytes shows that
        // real audio took their place.
        EXPECT_GT(file.getSize(), 1000) << name;
    }
}
}

namespace
{
TEST(SeparateToolFolders, AFolderThatHoldsStemsIsReplacedOnlyWithOverwrite)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-overwrite").string());
    const auto input = root.getChildFile("groove.wav");
    writeRawWav(input, 44100, 2, 4410);
    const auto output = root.getChildFile("groove-stems");
    const auto commands = root.getChildFile("engine-commands.txt");
    ::setenv("FAKE_ENGINE_LOG", commands.getFullPathName().toRawUTF8(), 1);
    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    const auto inputArgument = input.getFullPathName().quoted() + " -o " + output.getFullPathName().quoted();
    // A real first run fills the folder, so the refusals below meet stems the tool wrote itself.
    ASSERT_EQ(runTool(root, inputArgument).status, 0);
    const auto kick = output.getChildFile("kick.wav");
    // The short text marks the file: it must survive each refusal, and after --overwrite a size
    // above 1000 bytes shows that it was replaced.
    kick.replaceWithText("the first run's kick, edited");
    // The first run's commands are cleared away, so the log can exist at the end only if one of
    // the refused runs started a job.
    commands.deleteFile();

    // Stems of either format, or any one of them, count.
    for (const char* other : { "", "--flac" })
    {
        // Asking for FLAC does not get round the refusal, although none of the WAV stems would
        // have the same file name.
        const auto run = runTool(root, inputArgument + " " + other);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_TRUE(run.output.contains(output.getFullPathName() + " already holds stems (kick.wav, snare.wav"))
            << run.output;
        EXPECT_TRUE(run.output.contains("give --overwrite to replace them")) << run.output;
    }
    const auto flacOnly = root.getChildFile("flac-only");
    // A single empty file is enough. It is a FLAC stem met by a WAV run, the reverse of the mix
    // tested above.
    ASSERT_TRUE(flacOnly.getChildFile("other.flac").create());
    const auto run = runTool(root, input.getFullPathName().quoted() + " -o " + flacOnly.getFullPathName().quoted());
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(run.output.contains("already holds stems (other.flac)")) << run.output;
    // Checked before the run with --overwrite, which does start a job and would write the log.
    EXPECT_FALSE(commands.exists()) << "no job ran";
    EXPECT_EQ(kick.loadFileAsString(), "the first run's kick, edited");

    const auto replaced = runTool(root, inputArgument + " --overwrite");
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_GT(kick.getSize(), 1000);
    EXPECT_TRUE(leftovers(root).isEmpty()) << leftovers(root).joinIntoString(" ");
    ::unsetenv("FAKE_ENGINE_LOG");
}

TEST(SeparateToolFolders, TheGroovesFolderCountsItsCopyOfTheGroove)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-groove-again").string());
    const auto output = root.getChildFile("out");
    ASSERT_TRUE(output.createDirectory());
    // Placed by hand with a known text, so the test needs no first run and can see whether the
    // file was touched.
    ASSERT_TRUE(output.getChildFile("drum-groove.wav").replaceWithText("kept"));
    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    const auto run = runTool(root, "-o " + output.getFullPathName().quoted());
    // Without an input file the run writes drum-groove.wav as well, so that name counts among the
    // files it must not replace unasked.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_TRUE(run.output.contains("already holds stems (drum-groove.wav)")) << run.output;
    EXPECT_EQ(output.getChildFile("drum-groove.wav").loadFileAsString(), "kept");
}

// Pairs an engine mode with words the output must hold. Where the expected text ends in a line
// break, the message must also end its line there, with nothing appended.
struct FailureCase
{
    const char* mode;
    const char* says;
};

class SeparateToolFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(SeparateToolFailure, SaysWhatHappenedInWholeLinesAndNamesTheKeptLog)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-failure").string());
    const auto input = root.getChildFile("take.wav");
    writeRawWav(input, 44100, 2, 4410);
    ::setenv("FAKE_ENGINE_MODE", GetParam().mode, 1);
    const auto run =
        runTool(root, input.getFullPathName().quoted() + " -o " + root.getChildFile("out").getFullPathName().quoted());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.contains(GetParam().says)) << run.output;
    for (const auto& line : outputLines(run.output))
    {
        // A line ending in a colon would announce a detail that never follows, or one that was
        // broken off onto another line.
        EXPECT_FALSE(line.trimEnd().endsWithChar(':')) << line;
        // The output is read through a pipe here, and no progress text may get mixed into it.
        EXPECT_FALSE(line.contains("Progress:")) << line;
    }
    const auto logs = leftovers(root);
    // Fatal, because the checks below read the first entry.
    ASSERT_EQ(logs.size(), 1) << logs.joinIntoString(" ");
    EXPECT_TRUE(logs[0].endsWith(".log")) << logs[0];
    // The full path has to be printed and must match the log that is really there, so that the
    // user can open it.
    EXPECT_TRUE(run.output.contains("The job's log is kept in " + root.getChildFile(logs[0]).getFullPathName()))
        << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Engines, SeparateToolFailure,
    ::testing::Values(
        FailureCase { "crash", "Separation Error: The separation engine stopped unexpectedly: it crashed (signal 11, "
                               "Segmentation fault).\n" },
        FailureCase { "killed", "it was killed (signal 9, Killed).\n" },
        FailureCase { "no_listen", "(exit status 2): engine failed before listening" },
        FailureCase { "job_failed", "Separation failed: checkpoint missing\n" },
        FailureCase { "no_stems", "The separation produced no stems.\n" }),
    [](const auto& test) { return std::string(test.param.mode); });

TEST(SeparateToolOutput, AHugeFailureIsShortenedOnTheTerminalAndWholeInTheLog)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-long-error").string());
    const auto input = root.getChildFile("take.wav");
    writeRawWav(input, 44100, 2, 4410);
    ::setenv("FAKE_ENGINE_MODE", "long_error", 1);
    const auto run =
        runTool(root, input.getFullPathName().quoted() + " -o " + root.getChildFile("out").getFullPathName().quoted());
    EXPECT_EQ(run.status, 1) << run.output;
    // Each line is measured by itself, so the limit of 500 characters holds however many lines the
    // message takes.
    for (const auto& line : outputLines(run.output))
        EXPECT_LE(line.length(), 500) << line;
    // The beginning of the message must survive the shortening, as it says what went wrong.
    EXPECT_TRUE(run.output.contains("Separation failed: checkpoint does not fit: layers.0.weight")) << run.output;
    const auto logs = leftovers(root);
    ASSERT_EQ(logs.size(), 1);
    // This entry comes late in the engine's long message, so finding it shows that the log was not
    // shortened along with the terminal text.
    EXPECT_TRUE(
        root.getChildFile(logs[0]).loadFileAsString().contains("layers.599.weight (checkpoint [96], model [64])"));
}

TEST(SeparateToolOutput, TheFinishedRunListsItsStemsOnOneLine)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-listing").string());
    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    const auto output = root.getChildFile("out");
    const auto run = runTool(root, "-o " + output.getFullPathName().quoted());
    EXPECT_EQ(run.status, 0) << run.output;
    // The whole line is compared, from the folder to the line break, so both the order of the
    // stems and the absence of anything after them are fixed.
    EXPECT_TRUE(run.output.contains("Stems in " + output.getFullPathName()
                                    + ": kick.wav snare.wav hh.wav toms.wav ride.wav crash.wav other.wav\n"))
        << run.output;
    for (const auto& line : outputLines(run.output))
        EXPECT_FALSE(line.trimEnd().endsWithChar(':')) << line;
}

// The tool, started with TMPDIR in `root`, the fake engine in the given mode
// and the rendered groove.
struct RunningTool
{
    // The settings have to be in the environment when the tool starts, as a child gets its copy at
    // that moment. TMPDIR and the log name are then put back, while the mode stays set until the
    // next test chooses its own.
    RunningTool(const juce::File& sandbox, const char* mode) : root(sandbox)
    {
        const auto engine = writeFakeEngine(root.getChildFile("engine"));
        ::setenv("FAKE_ENGINE_MODE", mode, 1);
        ::setenv("FAKE_ENGINE_LOG", commands().getFullPathName().toRawUTF8(), 1);
        const char* saved = std::getenv("TMPDIR");
        // Copied, because the pointer from getenv may no longer be valid once setenv changes the
        // same variable.
        const std::string savedTemporary = saved != nullptr ? saved : "";
        ::setenv("TMPDIR", root.getFullPathName().toRawUTF8(), 1);
        // The result is stored for the test to assert, as a constructor cannot use a fatal
        // assertion.
        started = tool.start({ VORAMI_SEPARATE_TOOL, "--engine-dir", engine.getParentDirectory().getFullPathName(),
                               "-o", root.getChildFile("out").getFullPathName() });
        // A variable that was not set is removed again instead of being left as an empty string,
        // which programs may read differently.
        if (saved != nullptr)
            ::setenv("TMPDIR", savedTemporary.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        ::unsetenv("FAKE_ENGINE_LOG");
    }

    juce::File commands() const { return root.getChildFile("engine-commands.txt"); }

    // The engine host the tool started (a child of one of its threads), or 0.
    pid_t engine() const
    {
        // Linux lists children under the thread that created them, so reading the main thread's
        // list alone would miss an engine started from another thread. The first process found is
        // taken.
        for (const auto& task : juce::RangedDirectoryIterator(
                 juce::File("/proc/" + juce::String(tool.getPid()) + "/task"), false, "*", juce::File::findDirectories))
        {
            const auto children =
                juce::StringArray::fromTokens(task.getFile().getChildFile("children").loadFileAsString(), true);
            if (!children.isEmpty())
                return (pid_t) children[0].getIntValue();
        }
        return 0;
    }

    // Polls every 20 ms, so the default limit allows 500 waits. The condition is asked once more
    // at the end, so a change during the last wait still counts.
    bool waitFor(const std::function<bool()>& condition, int ms = 10000)
    {
        for (int waited = 0; waited < ms && !condition(); waited += 20)
            juce::Thread::sleep(20);
        return condition();
    }

    juce::File root;
    PosixSpawnProcess tool;
    bool started = false;
};

// One way of interrupting the tool: which signal, at which stage of the engine, and whether the
// engine receives it too.
struct SignalCase
{
    int signal;
    const char* mode; // slow: separating; sleep: the engine never listens
    bool engineToo;   // the engine, in the terminal's process group, gets it as well
};

class SeparateToolSignal : public ::testing::TestWithParam<SignalCase>
{
};

TEST_P(SeparateToolSignal, CancelsAndLeavesNothingInTheTemporaryFolder)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-signal").string());
    RunningTool run(root, GetParam().mode);
    ASSERT_TRUE(run.started);
    // The stage has to be reached before the signal goes out. A separating engine shows it by a
    // logged progress command; one that never listens logs nothing, so there its process must do
    // as the sign.
    if (std::string(GetParam().mode) == "slow")
        ASSERT_TRUE(run.waitFor([&] { return run.commands().loadFileAsString().contains("progress"); }));
    else
        ASSERT_TRUE(run.waitFor([&] { return run.engine() != 0; }));
    // Looked up while the tool still runs, since its entries in /proc vanish with it. The test for
    // 0 further down matters as well: kill with process 0 would signal the test's own process
    // group.
    const pid_t engine = run.engine();
    ::kill(run.tool.getPid(), GetParam().signal);
    if (GetParam().engineToo && engine != 0)
        ::kill(engine, GetParam().signal);

    // Twice the usual limit, because the tool has to end its engine and clear up before it exits.
    ASSERT_TRUE(run.waitFor([&] { return !run.tool.isRunning(); }, 20000));
    // The status is the same for each signal tested and is not derived from the signal's number:
    // SIGTERM would otherwise give 143.
    EXPECT_EQ(run.tool.getExitCode(), 130);
    EXPECT_TRUE(leftovers(root).isEmpty()) << leftovers(root).joinIntoString(" ");
}

INSTANTIATE_TEST_SUITE_P(Signals, SeparateToolSignal,
                         ::testing::Values(SignalCase { SIGINT, "slow", false }, SignalCase { SIGTERM, "slow", false },
                                           SignalCase { SIGHUP, "slow", false }, SignalCase { SIGHUP, "slow", true },
                                           SignalCase { SIGINT, "sleep", false },
                                           SignalCase { SIGTERM, "sleep", true }),
                         [](const auto& test) {
                             // The glibc call gives the name without its prefix, so SIGINT with
                             // slow becomes INT_slow. The suffix is needed because SIGHUP with
                             // slow occurs twice and test names must be unique.
                             return std::string(sigabbrev_np(test.param.signal)) + "_" + test.param.mode
                                    + (test.param.engineToo ? "_withEngine" : "");
                         });

TEST(SeparateToolOutput, AClosedTerminalPipeStillLetsTheRunFinishAndCleanUp)
{
    // `vorami-separate 2>&1 | head -c 1`: every write after the first byte finds no reader.
    const juce::File root(testing_sandbox::makeTempFolder("tool-pipe").string());
    const auto engine = writeFakeEngine(root.getChildFile("engine"));
    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    const auto status = root.getChildFile("status.txt");
    // A pipeline reports the status of its last command, here head, so the tool's own status is
    // written to a file inside the parentheses. That redirection bypasses the pipe and works after
    // head has gone.
    const auto command = "(TMPDIR=" + root.getFullPathName().quoted('\'') + " "
                         + juce::File(VORAMI_SEPARATE_TOOL).getFullPathName().quoted('\'') + " --engine-dir "
                         + engine.getParentDirectory().getFullPathName().quoted('\'') + " -o "
                         + root.getChildFile("out").getFullPathName().quoted('\'') + "; echo $? > "
                         + status.getFullPathName().quoted('\'') + ") 2>&1 | head -c 1 >/dev/null";
    ASSERT_EQ(std::system(command.toRawUTF8()), 0);
    // A tool that let SIGPIPE end it would leave 141 here, 128 plus 13. Zero shows that it carried
    // on after its output had lost its reader.
    EXPECT_EQ(status.loadFileAsString().trim(), "0");
    EXPECT_TRUE(root.getChildFile("out").getChildFile("kick.wav").existsAsFile());
    EXPECT_TRUE(leftovers(root).isEmpty()) << leftovers(root).joinIntoString(" ");
}
}
