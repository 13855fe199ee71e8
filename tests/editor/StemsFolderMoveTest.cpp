/*
 * Checks StemsFolderMove::move on real folders, first by itself and then through the settings page
 * of an open editor. A project folder holds stems and input side by side; move gets the chosen
 * folder and the stems folder, and brings the whole project to Pexora/<project name> in the chosen
 * folder. The tests compare the returned result and paths with what is on disk at both ends, since
 * a wrong step here would lose the user's audio.
 */
#include <gtest/gtest.h>

#include "common/TestSandbox.h"
#include "editor/settings/StemsFolderMove.h"

#include <unistd.h>

namespace
{
using StemsFolderMove::Result;

// A small project on disk, built by the constructor. The members are plain paths and do not follow
// a move: afterwards p.stems still names the old place, which is how the tests look for what was
// left behind.
struct Project
{
    Project()
    {
        root = juce::File(testing_sandbox::makeTempFolder("app").string()).getChildFile("Pexora");
        project = root.getChildFile("Audio").getChildFile("0123abcd");
        stems = project.getChildFile("stems");
        input = project.getChildFile("input");
        // createDirectory() makes missing parents too, so root, Audio and the project folder come
        // into being here.
        stems.createDirectory();
        input.createDirectory();
        // Each file holds a short text of its own, so a test can tell the moved file from one that
        // was already at the destination.
        stems.getChildFile("kick.wav").replaceWithText("kick");
        input.getChildFile("input.flac").replaceWithText("input");
    }
    juce::File root, project, stems, input;
};

juce::File newFolder(const char* name)
{
    return juce::File(testing_sandbox::makeTempFolder(name).string());
}

TEST(StemsFolderMove, MovesTheProjectIntoPexoraOfTheChosenFolder)
{
    Project p;
    const auto chosen = newFolder("chosen");
    const auto out = StemsFolderMove::move(chosen, p.stems);
    EXPECT_EQ(out.result, Result::moved);
    // Only the stems folder was passed in. The project's name and the input folder are found from
    // its parent.
    EXPECT_EQ(out.stemsFolder, chosen.getChildFile("Pexora/0123abcd/stems"));
    EXPECT_EQ(out.inputFolder, chosen.getChildFile("Pexora/0123abcd/input"));
    EXPECT_EQ(out.stemsFolder.getChildFile("kick.wav").loadFileAsString(), "kick");
    EXPECT_EQ(out.inputFolder.getChildFile("input.flac").loadFileAsString(), "input");
    // A result of moved means that the old project folder is gone as a whole, not just emptied.
    EXPECT_FALSE(p.project.exists());
}

TEST(StemsFolderMove, MergesIntoAnExistingProjectFolder)
{
    Project p;
    const auto chosen = newFolder("merge");
    const auto existing = chosen.getChildFile("Pexora/0123abcd/stems");
    existing.createDirectory();
    // The same name at both ends: the project's file wins. snare.wav exists only at the
    // destination and has to survive, so the folders are merged file by file and the old one is
    // not replaced.
    existing.getChildFile("kick.wav").replaceWithText("old");
    existing.getChildFile("snare.wav").replaceWithText("kept");
    const auto out = StemsFolderMove::move(chosen, p.stems);
    EXPECT_EQ(out.result, Result::moved);
    EXPECT_EQ(existing.getChildFile("kick.wav").loadFileAsString(), "kick");
    EXPECT_EQ(existing.getChildFile("snare.wav").loadFileAsString(), "kept");
}

TEST(StemsFolderMove, RefusesToMoveAProjectIntoItself)
{
    Project p;
    const auto chosen = newFolder("twice");
    // Puts the project at Pexora/0123abcd in the chosen folder, so a second move with the same
    // choice works out a destination equal to its source.
    const auto first = StemsFolderMove::move(chosen, p.stems);
    ASSERT_EQ(first.result, Result::moved);

    // The same place again: the destination is the project folder itself.
    const auto again = StemsFolderMove::move(chosen, first.stemsFolder);
    EXPECT_EQ(again.result, Result::intoItself);
    // copied() is false for a refusal, which tells a caller to keep the paths it has.
    EXPECT_FALSE(again.copied());
    EXPECT_EQ(first.stemsFolder.getChildFile("kick.wav").loadFileAsString(), "kick");

    // A place inside the project folder.
    const auto inside = StemsFolderMove::move(first.stemsFolder, first.stemsFolder);
    EXPECT_EQ(inside.result, Result::intoItself);
    EXPECT_EQ(first.stemsFolder.getChildFile("kick.wav").loadFileAsString(), "kick");
    // The refused move must not leave an empty destination folder behind either.
    EXPECT_FALSE(first.stemsFolder.getChildFile("Pexora").exists());
}

TEST(StemsFolderMove, KeepsAFolderThatIsNotOnlyAProjectButUsesTheCopy)
{
    Project p;
    // The extra file lies beside stems and input, so deleting the old project folder would take it
    // along. The move then ends as a copy with the old folder kept, and copied() still reports
    // true because the new paths are usable.
    p.project.getChildFile("notes.txt").replaceWithText("the user's own file");
    const auto chosen = newFolder("foreign");
    const auto out = StemsFolderMove::move(chosen, p.stems);
    EXPECT_EQ(out.result, Result::copiedOldKept);
    EXPECT_TRUE(out.copied());
    EXPECT_TRUE(p.project.getChildFile("notes.txt").existsAsFile());
    EXPECT_EQ(out.stemsFolder.getChildFile("kick.wav").loadFileAsString(), "kick");
}

TEST(StemsFolderMove, MissingStemsFolderOrUnwritablePlace)
{
    // An empty path and a path that does not exist give the same result.
    EXPECT_EQ(StemsFolderMove::move(newFolder("x"), juce::File()).result, Result::noStemsFolder);
    EXPECT_EQ(StemsFolderMove::move(newFolder("x"), juce::File("/no/such/stems")).result, Result::noStemsFolder);

    Project p;
    const auto locked = newFolder("locked");
    locked.setReadOnly(true);
    // Some users, root among them, can write in spite of the permission bits, and then the failure
    // cannot be provoked.
    if (::access(locked.getFullPathName().toRawUTF8(), W_OK) == 0)
        GTEST_SKIP() << "running with rights that ignore permissions";
    EXPECT_EQ(StemsFolderMove::move(locked, p.stems).result, Result::cannotCreateRoot);
    // A failure to create the destination leaves the source as it was.
    EXPECT_TRUE(p.stems.getChildFile("kick.wav").existsAsFile());
    // Gives the write permission back so that the folder can be cleaned up.
    locked.setReadOnly(false);
}
} // namespace

#include "EditorTestHelpers.h"

namespace
{
TEST(StemsFolderMove, ThePageSwitchesTheProcessorToTheCopy)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "the page reports in a message box (scripts/test gives a virtual display)";

    OpenWindow w;
    auto& p = *w.processor;
    // Sets up the project folders, so it has to run before stemsFolder is read on the next line.
    p.create_audio_folder();
    const auto project = p.stemsFolder.getParentDirectory();
    // Something of the user's in the old folder: it stays, the copy is used.
    project.getChildFile("keep.txt").replaceWithText("mine");

    // The page is opened first because the move goes through its settingsComponent.
    EditorPeer(*w.editor).showSettingsPage();
    const auto chosen = newFolder("page");
    const auto out = EditorPeer(*w.editor).settingsComponent->moveStemsFolderTo(chosen);
    EXPECT_EQ(out.result, Result::copiedOldKept);
    // The stems folder, the input folder and the input file must switch together; if one stayed
    // behind, the processor would work on two projects' folders at once.
    EXPECT_EQ(p.stemsFolder, chosen.getChildFile("Pexora").getChildFile(project.getFileName()).getChildFile("stems"));
    EXPECT_EQ(p.inputFolder, p.stemsFolder.getSiblingFile("input"));
    EXPECT_EQ(p.inputAudioFile, p.inputFolder.getChildFile("input.flac"));
    EXPECT_TRUE(project.getChildFile("keep.txt").existsAsFile());

    // Moving into the project's own folder is refused and changes nothing.
    const auto before = p.stemsFolder;
    EXPECT_EQ(EditorPeer(*w.editor).settingsComponent->moveStemsFolderTo(p.stemsFolder).result, Result::intoItself);
    EXPECT_EQ(p.stemsFolder, before);
    // Handles what is still queued, such as the page's report, while the window is alive.
    pumpMessages(50);
}
} // namespace
