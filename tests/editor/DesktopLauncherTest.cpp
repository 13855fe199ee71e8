/*
 * Checks which commands the launcher builds and what the opener really receives. A fake xdg-open
 * placed first on PATH writes down its arguments, one per line, so nothing is opened on the
 * desktop.
 */
#include <gtest/gtest.h>

#include "common/TestSandbox.h"
#include "editor/settings/DesktopLauncher.h"

namespace
{
// A stand-in opener on PATH that records the arguments it was given.
struct FakeOpener
{
    FakeOpener()
    {
        bin = juce::File(testing_sandbox::makeTempFolder("bin").string());
        record = bin.getChildFile("args.txt");
        auto script = bin.getChildFile("xdg-open");
        // Quoting "$@" keeps each argument whole, so a name with spaces is recorded as one line.
        script.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                   + record.getFullPathName() + "'\n",
                               false, false, "\n");
        script.setExecutePermission(true);
        oldPath = juce::SystemStats::getEnvironmentVariable("PATH", "");
        setenv("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }
    // PATH belongs to the whole process, so it is restored for code that runs after the opener.
    ~FakeOpener() { setenv("PATH", oldPath.toRawUTF8(), 1); }

    juce::String waitForRecord()
    {
        // The opener runs as a separate process, so this polls for up to 200 * 10 ms = 2 seconds.
        for (int i = 0; i < 200 && !record.existsAsFile(); ++i)
            juce::Thread::sleep(10);
        // The shell creates the file before the loop writes to it; the short pause gives the
        // script time to finish.
        juce::Thread::sleep(20);
        return record.loadFileAsString();
    }

    juce::File bin, record;
    juce::String oldPath;
};

TEST(DesktopLauncher, FolderNameReachesTheOpenerVerbatim)
{
    FakeOpener opener;
    // Shell metacharacters in the name must stay plain characters.
    const auto folder =
        juce::File(testing_sandbox::makeTempFolder("stems").string()).getChildFile("a b; touch pwned $(id) `x` 'q'");
    ASSERT_TRUE(folder.createDirectory());

    const auto command = DesktopLauncher::commandForFolder(folder);
    ASSERT_EQ(command.size(), 2);
    EXPECT_EQ(command[1], folder.getFullPathName());

    ASSERT_TRUE(DesktopLauncher::openFolder(folder));
    // A single recorded line shows that the name was neither split nor expanded.
    EXPECT_EQ(opener.waitForRecord(), folder.getFullPathName() + "\n");
    // Had a shell read the name, its "touch pwned" part would have created this file.
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned").exists());
}

TEST(DesktopLauncher, RefusesWhatItShouldNotOpen)
{
    FakeOpener opener;
    EXPECT_TRUE(DesktopLauncher::commandForFolder(juce::File("/no/such/folder")).isEmpty());
    // Refused in turn are a non-web scheme, text that looks like an option and an address with a
    // line break.
    EXPECT_TRUE(DesktopLauncher::commandForWebPage("file:///etc/passwd").isEmpty());
    EXPECT_TRUE(DesktopLauncher::commandForWebPage("--help").isEmpty());
    EXPECT_TRUE(DesktopLauncher::commandForWebPage("https://a\nb").isEmpty());
    EXPECT_EQ(DesktopLauncher::commandForWebPage("https://pexora.com/pexorademo")[1], "https://pexora.com/pexorademo");
    // An empty command has no program to start, so launching it must report failure.
    EXPECT_FALSE(DesktopLauncher::launch({}));
}
} // namespace
