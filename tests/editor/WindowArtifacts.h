/*
 * Helpers for the window tests: one pair finds a folder and saves screenshots there as PNG, and
 * findAlert looks up an open alert box by its title.
 */
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "common/TestSandbox.h"

// Where the window tests leave their screenshots: build/test-artifacts.
inline juce::File artifactFolder()
{
    // build/tests/editor/editor_tests -> build/test-artifacts
    const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    auto build = exe.getParentDirectory().getParentDirectory().getParentDirectory();
    // CMakeCache.txt marks the top of a build tree. If the program runs from elsewhere, a
    // temporary folder is used instead.
    if (!build.getChildFile("CMakeCache.txt").existsAsFile())
        build = juce::File(testing_sandbox::makeTempFolder("build").string());
    auto folder = build.getChildFile("test-artifacts");
    folder.createDirectory();
    return folder;
}

inline void saveArtifact(const juce::Image& image, const juce::String& name)
{
    const auto file = artifactFolder().getChildFile(name);
    // FileOutputStream appends to an existing file, so an old image has to go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(out.openedOk());
    juce::PNGImageFormat().writeImageToStream(image, out);
}

// Alert boxes are named after their title.
inline juce::AlertWindow* findAlert(const juce::String& title)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            if (alert->getName() == title)
                return alert;
    // Null means that no such box is open.
    return nullptr;
}
