#include <gtest/gtest.h>

#include "StemFolderTarget.h"
#include "common/TestSandbox.h"

#include <csignal>
#include <sys/resource.h>

namespace
{
// A WAV stem of `frames` stereo 16-bit frames.
void writeStem(const juce::File& file, int frames)
{
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample(0, i, 0.1f), audio.setSample(1, i, -0.1f);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 2, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

// Files larger than `bytes` cannot be written while it lives, as on a full disk.
struct FileSizeLimit
{
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    rlimit saved {};
    void (*previousHandler)(int) = nullptr;
};
}

TEST(StemFolderTarget, ACopyThatFailsHalfwayLeavesNoTruncatedStemAndKeepsTheFormerOne)
{
    const juce::File root(testing_sandbox::makeTempFolder("stem-copies").string());
    const auto output = root.getChildFile("out");
    StemFolderTarget target(root.getChildFile("work"), output);
    writeStem(target.stemsFolder().getChildFile("kick.wav"), 1000);     // 4 kB: fits
    writeStem(target.stemsFolder().getChildFile("snare.wav"), 100000); // 400 kB: cannot be written whole
    output.createDirectory();
    const auto former = output.getChildFile("snare.wav");
    former.replaceWithText("an earlier run's snare");

    {
        const FileSizeLimit limit(64 * 1024);
        target.loadStems(target.stemsFolder(), { "kick", "snare" });
    }

    EXPECT_EQ(target.writtenFiles.size(), 1);
    ASSERT_EQ(target.failedCopies.size(), 1);
    EXPECT_TRUE(target.failedCopies[0].contains("snare.wav")) << target.failedCopies[0];
    EXPECT_EQ(former.loadFileAsString(), "an earlier run's snare");
    EXPECT_EQ(output.getChildFile("kick.wav").getSize(), target.stemsFolder().getChildFile("kick.wav").getSize());
    // Nothing else is left in the folder: no partial copy under any name.
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              2);
    EXPECT_EQ(output.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 2);
}

TEST(StemFolderTarget, StemsWithoutFramesAreNeitherCountedNorCopied)
{
    const juce::File root(testing_sandbox::makeTempFolder("empty-stems").string());
    const auto output = root.getChildFile("out");
    StemFolderTarget target(root.getChildFile("work"), output);
    writeStem(target.stemsFolder().getChildFile("kick.wav"), 0);
    writeStem(target.stemsFolder().getChildFile("snare.wav"), 0);

    target.loadStems(target.stemsFolder(), { "kick", "snare" });

    EXPECT_EQ(target.longestStemLength(), 0);
    EXPECT_TRUE(target.writtenFiles.isEmpty());
    EXPECT_FALSE(output.getChildFile("kick.wav").exists());
    EXPECT_FALSE(output.getChildFile("snare.wav").exists());
}
