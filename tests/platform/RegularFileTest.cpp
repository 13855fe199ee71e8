/*
 * Checks that RegularFile, readRegularFile and RegularFileInputStream agree on which paths open,
 * and how much the last two read. One table of path kinds runs through all three, so a difference
 * between them fails under the name of its case. The second test takes an eight-byte file past a
 * read limit and past its end.
 */
#include <gtest/gtest.h>

#include "common/FifoRelease.h"
#include "common/TestSandbox.h"
#include "platform/RegularFile.h"
#include "platform/RegularFileInputStream.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string writeFile(const std::filesystem::path& path, const std::string& content)
{
    // The temporary stream closes at the end of this statement, so the content is written out
    // before a test opens the path.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}
}

// Only regular files are opened, and nothing else can block the open.
TEST(RegularFile, OpensRegularFilesOnly)
{
    const auto folder = testing_sandbox::makeTempFolder("regular");
    const auto plain = writeFile(folder / "plain.wav", "RIFF1234");
    const auto link = (folder / "link.wav").string();
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
    const auto fifo = (folder / "fifo.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto dangling = (folder / "dangling.wav").string();
    // symlink() does not look at its target, so linking to the absent `gone` succeeds.
    ASSERT_EQ(symlink((folder / "gone").c_str(), dangling.c_str()), 0);

    const struct
    {
        const char* name;
        std::string path;
        bool opens;
    } cases[] = {
        { "regular file", plain, true },
        { "link to a regular file", link, true },
        { "FIFO", fifo, false },
        { "folder", folder.string(), false },
        { "character device", "/dev/null", false },
        { "missing", (folder / "missing").string(), false },
        { "dangling link", dangling, false },
        { "empty path", "", false },
    };
    testing_sandbox::FifoRelease release({ fifo });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = platform::RegularFile::open(c.path);
        EXPECT_EQ(file.isOpen(), c.opens);
        std::vector<uint8_t> bytes;
        // The limit of 1 MiB is far above the 8 bytes written, so here the kind of path alone
        // decides the result.
        EXPECT_EQ(platform::readRegularFile(c.path, 1 << 20, bytes), c.opens);
        EXPECT_EQ(RegularFileInputStream(juce::File(c.path)).openedOk(), c.opens);
        if (c.opens)
        {
            EXPECT_EQ(file.size(), 8);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "RIFF1234");
        }
    }
    EXPECT_FALSE(release.finish());
}

TEST(RegularFile, ReadsUpToItsLimitOnly)
{
    const auto folder = testing_sandbox::makeTempFolder("limit");
    const auto path = writeFile(folder / "eight.bin", "01234567");
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(platform::readRegularFile(path, 8, bytes));
    EXPECT_EQ(bytes.size(), 8u);
    // One byte too few fails the whole read: the vector held 8 bytes from the call above and must
    // come back empty, not with the first 7.
    EXPECT_FALSE(platform::readRegularFile(path, 7, bytes));
    EXPECT_TRUE(bytes.empty());

    // The framework's stream interface over the same file.
    RegularFileInputStream stream { juce::File(path) };
    ASSERT_TRUE(stream.openedOk());
    EXPECT_EQ(stream.getTotalLength(), 8);
    char buffer[8] {};
    EXPECT_TRUE(stream.setPosition(5));
    // From position 5 of 8 only 3 bytes are left, so a request for 8 returns 3.
    EXPECT_EQ(stream.read(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "567");
    EXPECT_TRUE(stream.isExhausted());
    EXPECT_EQ(stream.read(buffer, 8), 0);
}
