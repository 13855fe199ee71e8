#include <gtest/gtest.h>

#include "DrumGroove.h"
#include "common/FakeEngine.h"
#include "common/TestSandbox.h"

#include "jobclient/PosixSpawnProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

namespace
{
struct ToolRun
{
    int status = -1;
    juce::String output;
};

// Runs the tool with TMPDIR in `root` and the fake engine in `root`/engine.
ToolRun runTool(const juce::File& root, const juce::String& arguments)
{
    const auto engine = writeFakeEngine(root.getChildFile("engine"));
    const juce::File tool(VORAMI_SEPARATE_TOOL);
    const auto command = "TMPDIR=" + root.getFullPathName().quoted('\'') + " " + tool.getFullPathName().quoted('\'')
                         + " --engine-dir " + engine.getParentDirectory().getFullPathName().quoted('\'') + " "
                         + arguments + " 2>&1";
    ToolRun run;
    if (FILE* pipe = ::popen(command.toRawUTF8(), "r"))
    {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            run.output << juce::String::fromUTF8(buffer);
        const int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// What the tool left in the temporary folder: work folders and logs.
juce::StringArray leftovers(const juce::File& temporaryFolder)
{
    juce::StringArray names;
    for (const auto& entry :
         juce::RangedDirectoryIterator(temporaryFolder, false, "vorami-separate*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName() + (entry.isDirectory() ? "/" : ""));
    return names;
}

TEST(DrumGroove, IsAStereoGrooveWithHitsAndSilenceBetween)
{
    const auto groove = renderDrumGroove(44100.0);
    ASSERT_EQ(groove.getNumChannels(), 2);
    EXPECT_GT(groove.getNumSamples(), 4 * 44100);
    EXPECT_LT(groove.getNumSamples(), 8 * 44100);
    EXPECT_NEAR(groove.getMagnitude(0, groove.getNumSamples()), 0.8f, 1e-4f);
    // The first kick sounds at once; each beat carries energy.
    for (int beat = 0; beat < 8; ++beat)
        EXPECT_GT(groove.getRMSLevel(0, beat * 22050, 2205), 0.01f) << beat;
}

struct ToolCase
{
    const char* mode;
    int exitCode;
};

class SeparateTool : public ::testing::TestWithParam<ToolCase>
{
};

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

    EXPECT_TRUE(output.getChildFile("drum-groove.wav").existsAsFile());
    for (const char* stem : { "kick", "snare", "hh", "toms", "ride", "crash", "other" })
        EXPECT_EQ(output.getChildFile(juce::String(stem) + ".wav").existsAsFile(), GetParam().exitCode == 0) << stem;

    // The work folder never stays; only a failed job's log does.
    const auto left = leftovers(root);
    for (const auto& name : left)
        EXPECT_TRUE(name.endsWith(".log") && GetParam().exitCode != 0) << name;
    EXPECT_EQ(left.size(), GetParam().exitCode == 0 ? 0 : 1) << left.joinIntoString(" ");
}

INSTANTIATE_TEST_SUITE_P(Engines, SeparateTool,
                         ::testing::Values(ToolCase { "complete", 0 }, ToolCase { "job_failed", 1 }),
                         [](const auto& test) { return std::string(test.param.mode); });
}

namespace
{
TEST(SeparateToolUsage, UsageErrorsExitTwoAndFailuresOne)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-usage").string());
    const auto aFile = root.getChildFile("plain.txt");
    aFile.replaceWithText("not a folder");
    // A take named like a stem, separated into its own folder.
    const auto take = root.getChildFile("snare.wav");
    take.replaceWithText("the user's recording");
    const auto fifo = root.getChildFile("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const struct
    {
        juce::String arguments;
        int status;
        const char* mentions;
    } cases[] = {
        { "--help", 0, "Exit status: 0" },
        { root.getChildFile("absent.wav").getFullPathName().quoted(), 2, "absent.wav" },
        { root.getFullPathName().quoted(), 2, "directory" },
        { fifo.getFullPathName().quoted(), 2, "Not a regular file" },
        { "--no-such-option", 2, "no-such-option" },
        { "-o /proc/x", 1, "Cannot use the output folder: cannot create /proc/x" },
        { "-o " + aFile.getFullPathName().quoted(), 1, "plain.txt exists and is not a folder" },
        { take.getFullPathName().quoted() + " -o " + root.getFullPathName().quoted(), 1,
          "the stem snare.wav would replace the input file" },
    };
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
    EXPECT_EQ(take.loadFileAsString(), "the user's recording");
    EXPECT_TRUE(leftovers(root).isEmpty()) << leftovers(root).joinIntoString(" ");
    ::unsetenv("FAKE_ENGINE_LOG");
}

TEST(SeparateToolUsage, UnreadableInputNamesTheFileAndTheEnginesReason)
{
    // The engine's progress error reaches the terminal unchanged.
    const juce::File root(testing_sandbox::makeTempFolder("tool-error").string());
    const auto input = root.getChildFile("notes.txt");
    input.replaceWithText("no audio here");
    ::setenv("FAKE_ENGINE_MODE", "job_failed", 1);
    const auto run =
        runTool(root, input.getFullPathName().quoted() + " -o " + root.getChildFile("out").getFullPathName().quoted());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.contains("Separation failed: checkpoint missing")) << run.output;
    EXPECT_FALSE(run.output.contains("no stems")) << run.output;
    EXPECT_FALSE(root.getChildFile("out").exists()) << "the folder the run made stays empty";

    // A folder the user had stays, empty or not.
    root.getChildFile("mine").createDirectory();
    runTool(root, input.getFullPathName().quoted() + " -o " + root.getChildFile("mine").getFullPathName().quoted());
    EXPECT_TRUE(root.getChildFile("mine").isDirectory());
}

TEST(SeparateToolUsage, AStemThatCannotBeCopiedOutKeepsTheWorkFolderAndNeverTouchesTheInput)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-copy").string());
    const auto input = root.getChildFile("take.wav");
    input.replaceWithText("the user's recording");
    // A folder where the kick stem should go: its copy cannot land.
    const auto output = root.getChildFile("out");
    ASSERT_TRUE(output.getChildFile("kick.wav").getChildFile("inside").createDirectory());
    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    const auto run = runTool(root, input.getFullPathName().quoted() + " -o " + output.getFullPathName().quoted());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(run.output.contains("cannot copy kick.wav")) << run.output;
    EXPECT_TRUE(run.output.contains("The stems are in")) << run.output;
    EXPECT_EQ(input.loadFileAsString(), "the user's recording");
    EXPECT_TRUE(output.getChildFile("snare.wav").existsAsFile());
}

TEST(SeparateToolUsage, CtrlCCancelsAndRemovesTheWorkFolder)
{
    const juce::File root(testing_sandbox::makeTempFolder("tool-cancel").string());
    const auto engine = writeFakeEngine(root.getChildFile("engine"));
    ::setenv("FAKE_ENGINE_MODE", "slow", 1);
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
    ASSERT_FALSE(leftovers(root).isEmpty());
    juce::Thread::sleep(2000);
    ::kill(tool.getPid(), SIGINT);
    for (int i = 0; i < 200 && tool.isRunning(); ++i)
        juce::Thread::sleep(50);
    ASSERT_FALSE(tool.isRunning());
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
    for (const char* name : { "drum-groove.wav", "kick.wav", ".kick.wav.partial", ".drum-groove.wav.partial" })
        ASSERT_TRUE(victim.createSymbolicLink(output.getChildFile(name), true)) << name;
    ASSERT_TRUE(outside.getChildFile("absent.wav").createSymbolicLink(output.getChildFile("snare.wav"), true));

    ::setenv("FAKE_ENGINE_MODE", "complete", 1);
    const auto run = runTool(root, "-o " + output.getFullPathName().quoted());
    EXPECT_EQ(run.status, 0) << run.output;

    EXPECT_EQ(victim.loadFileAsString(), "our own recording");
    EXPECT_EQ(outside.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
    for (const char* name : { "drum-groove.wav", "kick.wav", "snare.wav" })
    {
        const auto file = output.getChildFile(name);
        EXPECT_FALSE(file.isSymbolicLink()) << name;
        EXPECT_GT(file.getSize(), 1000) << name;
    }
}
}
