/*
 * Runs StemFolderTarget::loadStems against real folders on disk. The cases write small WAV stems
 * into the target's work folder, call loadStems with the stem names, then judge the result by the
 * files in the output folder and by the lists writtenFiles and failedCopies. They start from a
 * temp folder of their own, so files never carry over from one case to another. The file size
 * limit, the SIGXFSZ handler and the umask belong to the whole process, so they are changed just
 * around loadStems and put back before the results are checked.
 */
#include <gtest/gtest.h>

#include "StemFolderTarget.h"
#include "common/TestSandbox.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
// A WAV stem of `frames` stereo 16-bit frames.
void writeStem(const juce::File& file, int frames)
{
    // The buffer starts uninitialised, so both channels are filled in full; opposite signs keep
    // left and right distinct.
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample(0, i, 0.1f), audio.setSample(1, i, -0.1f);
    // A juce::FileOutputStream opens an existing file at its end, so without this a second stem
    // would be appended to the first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the WAV header when destroyed, so the file is whole
    // once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 16, {}, 0));
    // A fatal assertion leaves just this helper, which has to return void for it; the calling test
    // carries on.
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

// Files larger than `bytes` cannot be written while it lives, as on a full disk.
struct FileSizeLimit
{
    // Lowers just the soft limit: the hard one stays, so the destructor may raise the soft one
    // again without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with an
        // error the code under test can handle, so this has to come before the limit.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes up before the signal can be fatal again.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    // Both members hold the process state found at construction, which the destructor restores.
    rlimit saved {};
    void (*previousHandler)(int) = nullptr;
};
}

TEST(StemFolderTarget, ACopyThatFailsHalfwayLeavesNoTruncatedStemAndKeepsTheFormerOne)
{
    const juce::File root(testing_sandbox::makeTempFolder("stem-copies").string());
    const auto output = root.getChildFile("out");
    // Copied, as from a work folder on another file system (a move writes nothing).
    StemFolderTarget target(root.getChildFile("work"), output, FolderFileCopy::Existing::replace,
                            FolderFileCopy::Transfer::copy);
    writeStem(target.stemsFolder().getChildFile("kick.wav"), 1000);    // 4 kB: fits
    writeStem(target.stemsFolder().getChildFile("snare.wav"), 100000); // 400 kB: cannot be written whole
    // The former snare has to lie there before loadStems runs, so the folder is made here.
    output.createDirectory();
    const auto former = output.getChildFile("snare.wav");
    former.replaceWithText("an earlier run's snare");

    {
        // Set after the stems are written, since the 400 kB snare would not fit under 65536 bytes
        // either. The inner block ends the limit before the checks, because it would also hit test
        // output redirected to a file.
        const FileSizeLimit limit(64 * 1024);
        target.loadStems(target.stemsFolder(), { "kick", "snare" });
    }

    EXPECT_EQ(target.writtenFiles.size(), 1);
    // Fatal, because the next line reads element 0.
    ASSERT_EQ(target.failedCopies.size(), 1);
    EXPECT_TRUE(target.failedCopies[0].contains("snare.wav")) << target.failedCopies[0];
    EXPECT_EQ(former.loadFileAsString(), "an earlier run's snare");
    // The failure of one stem must not cost the other: kick arrives at its full size.
    EXPECT_EQ(output.getChildFile("kick.wav").getSize(), target.stemsFolder().getChildFile("kick.wav").getSize());
    // Nothing else is left in the folder: no partial copy under any name.
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              2);
    // The count above skips hidden files; this one includes them, so a leftover with a leading dot
    // would show too. The two entries are kick.wav and the former snare.wav.
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 2);
}

TEST(StemFolderTarget, StemsWithoutFramesAreNeitherCountedNorCopied)
{
    const juce::File root(testing_sandbox::makeTempFolder("empty-stems").string());
    const auto output = root.getChildFile("out");
    StemFolderTarget target(root.getChildFile("work"), output);
    // Zero frames give a WAV that exists and has a header but no audio, which is a different case
    // from a missing file.
    writeStem(target.stemsFolder().getChildFile("kick.wav"), 0);
    writeStem(target.stemsFolder().getChildFile("snare.wav"), 0);

    target.loadStems(target.stemsFolder(), { "kick", "snare" });

    EXPECT_EQ(target.longestStemLength(), 0);
    EXPECT_TRUE(target.writtenFiles.isEmpty());
    // Just the stem names are checked; whether the output folder itself gets created is left open.
    EXPECT_FALSE(output.getChildFile("kick.wav").exists());
    EXPECT_FALSE(output.getChildFile("snare.wav").exists());
}

namespace
{
namespace fs = std::filesystem;

// Every entry below `folder` (links not followed) with its kind and content.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // The map sorts by name, so two snapshots compare equal whatever order the file system lists
    // its entries in.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
    {
        const auto name = fs::relative(entry.path(), folder).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as a folder.
        if (entry.is_symlink())
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "folder";
        else
            entries[name] = juce::File(entry.path().string()).loadFileAsString().toStdString();
    }
    return entries;
}
}

TEST(StemFolderTarget, LinksPlantedInTheFolderAreReplacedNeverFollowed)
{
    for (const auto transfer : { FolderFileCopy::Transfer::move, FolderFileCopy::Transfer::copy })
    {
        SCOPED_TRACE(transfer == FolderFileCopy::Transfer::move ? "moved" : "copied");
        const fs::path root = testing_sandbox::makeTempFolder("planted-links");
        const auto outside = root / "outside";
        const auto output = root / "out";
        fs::create_directories(outside / "folder");
        fs::create_directories(output);
        juce::File((outside / "victim.wav").string()).replaceWithText("someone else's take");
        juce::File((outside / "hard.wav").string()).replaceWithText("a hard-linked file");

        // Each name a stem is written under, and the names a copy could go
        // through on its way, point out of the folder.
        fs::create_symlink("../outside/victim.wav", output / "kick.wav");
        // This target does not exist. Writing through the link would create it, and the snapshot
        // of the outside folder would then have one entry more.
        fs::create_symlink("../outside/not-yet.wav", output / "snare.wav");
        // A hard link shares its data with hard.wav, so writing in place, even just truncating,
        // would change the file outside.
        fs::create_hard_link(outside / "hard.wav", output / "hh.wav");
        // A move that followed this link would drop the stem inside the outside folder instead of
        // replacing the link.
        fs::create_symlink("../outside/folder", output / "toms.wav");
        for (const char* stem : { "kick", "snare", "hh", "toms", "ride", "crash", "other" })
            fs::create_symlink("../outside/partial-" + std::string(stem),
                               output / ("." + std::string(stem) + ".wav.partial"));
        const auto before = snapshot(outside);

        StemFolderTarget target(juce::File((root / "work").string()), juce::File(output.string()),
                                FolderFileCopy::Existing::replace, transfer);
        // The last three names have no link at their final place, just at the partial one.
        const juce::StringArray stems { "kick", "snare", "hh", "toms", "ride", "crash", "other" };
        std::map<juce::String, std::uintmax_t> sizes;
        for (int i = 0; i < stems.size(); ++i)
        {
            const auto file = target.stemsFolder().getChildFile(stems[i] + ".wav");
            // Each stem is one frame (4 bytes) longer than the one before, so its size tells it
            // apart from the others.
            writeStem(file, 100 + i);
            // Taken before loadStems, because a move takes the source file away.
            sizes[stems[i]] = fs::file_size(file.getFullPathName().toStdString());
        }
        target.loadStems(target.stemsFolder(), stems);

        EXPECT_TRUE(target.failedCopies.isEmpty()) << target.failedCopies.joinIntoString("\n");
        EXPECT_EQ(snapshot(outside), before);
        for (const auto& stem : stems)
        {
            const auto written = output / (stem + ".wav").toStdString();
            // symlink_status looks at the entry itself; plain status would accept a link to a
            // regular file.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << written;
            EXPECT_EQ(fs::file_size(written), sizes[stem]);
            // A count of 2 would mean that the file still shares its data with the one outside.
            EXPECT_EQ(fs::hard_link_count(written), 1u) << written;
            // A moved stem leaves the work folder; a copied one stays.
            EXPECT_EQ(target.stemsFolder().getChildFile(stem + ".wav").existsAsFile(),
                      transfer == FolderFileCopy::Transfer::copy);
        }
        // Nothing but the stems and the untouched planted links: no temporary file stays.
        EXPECT_EQ(std::distance(fs::directory_iterator(output), fs::directory_iterator()), 14);
    }
}

TEST(StemFolderTarget, KeepsAStemThatAppearedDuringTheRunWhenAskedTo)
{
    const juce::File root(testing_sandbox::makeTempFolder("appeared-stem").string());
    const auto output = root.getChildFile("out");
    StemFolderTarget target(root.getChildFile("work"), output, FolderFileCopy::Existing::keep);
    writeStem(target.stemsFolder().getChildFile("kick.wav"), 100);
    writeStem(target.stemsFolder().getChildFile("snare.wav"), 100);
    // The other run's file appears after the target was constructed, so the check for an existing
    // stem has to happen as late as loadStems.
    output.createDirectory();
    output.getChildFile("snare.wav").replaceWithText("another run's snare");

    target.loadStems(target.stemsFolder(), { "kick", "snare" });

    EXPECT_EQ(target.writtenFiles.size(), 1);
    // A stem held back by Existing::keep is reported as a failed copy, not dropped in silence.
    ASSERT_EQ(target.failedCopies.size(), 1);
    EXPECT_TRUE(target.failedCopies[0].contains("snare.wav")) << target.failedCopies[0];
    EXPECT_EQ(output.getChildFile("snare.wav").loadFileAsString(), "another run's snare");
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 2);
}

// The mode has to follow the umask as for any new file: 0666 without the bits of 027 is 0640. The
// source gets 0600, which a plain rename would carry over to the output.
TEST(StemFolderTarget, StemsGetTheUsualPermissionsOfANewFile)
{
    for (const auto transfer : { FolderFileCopy::Transfer::move, FolderFileCopy::Transfer::copy })
    {
        SCOPED_TRACE(transfer == FolderFileCopy::Transfer::move ? "moved" : "copied");
        const juce::File root(testing_sandbox::makeTempFolder("stem-mode").string());
        const auto output = root.getChildFile("out");
        StemFolderTarget target(root.getChildFile("work"), output, FolderFileCopy::Existing::replace, transfer);
        const auto stem = target.stemsFolder().getChildFile("kick.wav");
        writeStem(stem, 100);
        ::chmod(stem.getFullPathName().toRawUTF8(), 0600);
        // Set after the stem is written and restored before the fatal assertion below, which would
        // otherwise leave the test with the umask still changed.
        const mode_t saved = ::umask(027);
        target.loadStems(target.stemsFolder(), { "kick" });
        ::umask(saved);
        struct stat status
        {
        };
        ASSERT_EQ(::stat(output.getChildFile("kick.wav").getFullPathName().toRawUTF8(), &status), 0);
        // The mask removes the file type bits that st_mode also holds.
        EXPECT_EQ(status.st_mode & 0777, 0640u);
    }
}
