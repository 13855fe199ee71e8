/*
 * Checks the rendered drum groove, then runs the separation tool as a child process against a
 * scripted engine. Each case picks an engine mode through an environment variable and compares the
 * tool's exit code and the files it leaves behind.
 */
#include <gtest/gtest.h>

#include "DrumGroove.h"
#include "FakeEngine.h"
#include "common/TestSandbox.h"

#include <cstdlib>
#include <sys/wait.h>

namespace
{
TEST(DrumGroove, IsAStereoGrooveWithHitsAndSilenceBetween)
{
    const auto groove = renderDrumGroove(44100.0);
    ASSERT_EQ(groove.getNumChannels(), 2);
    // At 44100 Hz this means between 4 and 8 seconds. The last beat window below starts at 7 *
    // 22050 = 154350, well inside the minimum of 176400 samples.
    EXPECT_GT(groove.getNumSamples(), 4 * 44100);
    EXPECT_LT(groove.getNumSamples(), 8 * 44100);
    EXPECT_NEAR(groove.getMagnitude(0, groove.getNumSamples()), 0.8f, 1e-4f);
    // The first kick sounds at once; each beat carries energy.
    for (int beat = 0; beat < 8; ++beat)
        EXPECT_GT(groove.getRMSLevel(0, beat * 22050, 2205), 0.01f) << beat;
}

struct ToolCase
{
    // Passed to the engine through the environment, and also the test's name suffix, so it must be
    // unique and hold just letters, digits and underscores.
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
    // The space in the name makes the run depend on the path being quoted.
    const auto output = root.getChildFile("stems out");
    const juce::File tool(VORAMI_SEPARATE_TOOL);
    ASSERT_TRUE(tool.existsAsFile());

    ::setenv("FAKE_ENGINE_MODE", GetParam().mode, 1);
    // The tool's work folder (kept after a failure, for its log) goes in the sandbox.
    const auto command = "TMPDIR=" + root.getFullPathName().quoted('\'') + " " + tool.getFullPathName().quoted('\'') + " --engine-dir " + engine.getParentDirectory().getFullPathName().quoted('\'')
                         + " -o " + output.getFullPathName().quoted('\'') + " 2>&1";
    const int status = std::system(command.toRawUTF8());
    // system() returns a wait status, and its exit code has meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), GetParam().exitCode);

    // The groove is expected in both cases, the stems just when the tool exits with 0.
    EXPECT_TRUE(output.getChildFile("drum-groove.wav").existsAsFile());
    for (const char* stem : { "kick", "snare", "hh", "toms", "ride", "crash", "other" })
        EXPECT_EQ(output.getChildFile(juce::String(stem) + ".wav").existsAsFile(), GetParam().exitCode == 0) << stem;
}

INSTANTIATE_TEST_SUITE_P(Engines, SeparateTool,
                         ::testing::Values(ToolCase { "complete", 0 }, ToolCase { "job_failed", 1 }),
                         [](const auto& info) { return std::string(info.param.mode); });
}
