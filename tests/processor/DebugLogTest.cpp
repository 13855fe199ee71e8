/*
 * Checks the debug log and the crash reporter from outside, by the files, breadcrumbs and options
 * they leave behind. A call to customPrintf goes to stdout, to a breadcrumb and, if the log folder
 * already exists, to the log file, with a header before the first message. The logger and the
 * breadcrumb list are shared by the whole process, so the fixture resets both, and the folder,
 * before each test. The crash reporter tests build a real processor, whose lifetime starts and
 * stops the reporter.
 */
#include <gtest/gtest.h>

#include "platform/CrashReporter.h"
#include "platform/PlatformPaths.h"
#include "processor/CustomPrintf.h"
#include "processor/FileLogger.h"
#include "processor/PexoraAudioProcessor.h"

#include <regex>

namespace
{
juce::File logFolder()
{
    return platform::userDesktopFolder().getChildFile("pexora");
}
juce::File logFile()
{
    return logFolder().getChildFile("pexora_log.txt");
}

// Reads the file as raw bytes, so that the tests see the line ends and encoding exactly as they
// were written.
std::string readLog()
{
    juce::MemoryBlock data;
    logFile().loadFileAsData(data);
    return std::string((const char*) data.getData(), data.getSize());
}

// Each test starts as if the module had just been loaded.
class DebugLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Released before the folder is deleted, so that no open log outlives its file and the
        // next customPrintf decides afresh whether to log.
        releaseFileLogger();
        logFolder().deleteRecursively();
        CrashReporter::clearBreadcrumbs();
    }
    void TearDown() override
    {
        releaseFileLogger();
        logFolder().deleteRecursively();
    }
};
}

TEST_F(DebugLog, FileStartsWithTheHeaderAndEveryLineEndIsCrLf)
{
    ASSERT_TRUE(logFolder().createDirectory());
    customPrintf("createEditor\n");
    customPrintf("two\r\nlines %d\n", 2);

    const auto text = readLog();
    // The day and hour have no leading zero and the clock has twelve hours. Each message gets one
    // more line end than it came with, which is why "createEditor\n" is followed by an empty line.
    // A lone \n and an existing \r\n both end up as one \r\n.
    const std::regex expected("\r\n===== Application started at [1-9][0-9]? [A-Z][a-z]{2} [0-9]{4} "
                              "(1[0-2]|[1-9]):[0-5][0-9]:[0-5][0-9](am|pm) =====\r\n\r\n"
                              "createEditor\r\n\r\n"
                              "two\r\nlines 2\r\n\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(DebugLog, NoFolderMeansNoFileButBreadcrumbsStillArrive)
{
    customPrintf("hello %s\n", "world");
    EXPECT_FALSE(logFile().exists());
    const auto crumbs = CrashReporter::breadcrumbs();
    ASSERT_FALSE(crumbs.empty());
    EXPECT_EQ(crumbs.back().type, "default");
    EXPECT_EQ(crumbs.back().message, "hello world\n\n");
    EXPECT_TRUE(crumbs.back().timestamp.containsChar('T'));
    // The header is a breadcrumb too, ahead of the first message, and keeps its plain \n there;
    // only the file has \r\n.
    EXPECT_TRUE(crumbs.front().message.startsWith("\n===== Application started at "));
}

TEST_F(DebugLog, FolderMadeAfterTheFirstCallDoesNotStartFileLogging)
{
    // The first call settles whether there is a log file, so the folder made next comes too late.
    customPrintf("first\n");
    ASSERT_TRUE(logFolder().createDirectory());
    customPrintf("second\n");
    EXPECT_FALSE(logFile().exists());
}

TEST_F(DebugLog, LongMessagesAreCutAt4095BytesInFileAndBreadcrumbButNotOnStdout)
{
    ASSERT_TRUE(logFolder().createDirectory());
    const std::string longText(5000, 'x');
    testing::internal::CaptureStdout();
    customPrintf("%s", longText.c_str());
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(longText), std::string::npos);

    const auto text = readLog();
    const auto start = text.find("xxx");
    ASSERT_NE(start, std::string::npos);
    // The added line end is not part of the 4095 bytes: the file gets 4095 + \r\n, the breadcrumb
    // 4095 + 1 = 4096 characters.
    EXPECT_EQ(text.substr(start), std::string(4095, 'x') + "\r\n");
    EXPECT_EQ(CrashReporter::breadcrumbs().back().message.length(), 4096);
}

TEST_F(DebugLog, BytesAboveAsciiBecomeLatin1Characters)
{
    ASSERT_TRUE(logFolder().createDirectory());
    // The single byte E9 is not valid UTF-8 by itself. Read as Latin-1 it is é, which the file
    // stores as the two bytes C3 A9.
    customPrintf("caf\xe9\n");
    const auto text = readLog();
    EXPECT_NE(text.find("caf\xc3\xa9\r\n"), std::string::npos);
}

TEST_F(DebugLog, TwoInstancesShareOneFileAndOneHeader)
{
    ASSERT_TRUE(logFolder().createDirectory());
    {
        // Both processors are alive at once and gone before the file is read. Each logs its own
        // start, but the header belongs to the shared logger.
        PexoraAudioProcessor a;
        PexoraAudioProcessor b;
    }
    const auto text = readLog();
    size_t headers = 0;
    for (size_t p = text.find("Application started"); p != std::string::npos;
         p = text.find("Application started", p + 1))
        ++headers;
    EXPECT_EQ(headers, 1u);
    size_t inits = 0;
    for (size_t p = text.find("Initialize appProperties"); p != std::string::npos;
         p = text.find("Initialize appProperties", p + 1))
        ++inits;
    EXPECT_EQ(inits, 2u);
}

TEST(CrashReporting, ProcessorStartsAndStopsTheKitWithItsOptions)
{
    {
        PexoraAudioProcessor processor;
        EXPECT_TRUE(CrashReporter::isRunning());
        EXPECT_EQ(CrashReporter::currentTransaction(), "init");
        const auto options = CrashReporter::currentOptions();
        EXPECT_EQ(options.release, "1.1.8");
        EXPECT_FALSE(options.debug);
        EXPECT_TRUE(options.dsn.isEmpty());
        EXPECT_EQ(options.databasePath, platform::userLibraryFolder().getChildFile("Pexora/SentryDB"));
        EXPECT_TRUE(options.databasePath.isDirectory());
        EXPECT_EQ(options.handlerPath.getFileName(), "crashpad_handler");
    }
    EXPECT_FALSE(CrashReporter::isRunning());
}

TEST(CrashReporting, BreadcrumbRingIsBounded)
{
    CrashReporter::clearBreadcrumbs();
    // Adds 25 more than fit, numbered from 0. The oldest, 0 to 24, drop out, so 25 is now in
    // front.
    for (int i = 0; i < CrashReporter::maxBreadcrumbs + 25; ++i)
        CrashReporter::addBreadcrumb({ "default", juce::String(i), {} });
    const auto crumbs = CrashReporter::breadcrumbs();
    ASSERT_EQ((int) crumbs.size(), CrashReporter::maxBreadcrumbs);
    EXPECT_EQ(crumbs.front().message, "25");
    EXPECT_EQ(crumbs.back().message, juce::String(CrashReporter::maxBreadcrumbs + 24));
}

TEST(CrashReporting, DsnComesFromTheSettings)
{
    // The settings must be on disk before the processor is built, since the address is taken up at
    // its start. The file is deleted at the end because other tests expect an empty one.
    const auto file = platform::userApplicationSupportFolder().getChildFile("Vorami.settings");
    {
        juce::PropertiesFile settings(file, {});
        settings.setValue("crashReportDsn", "https://key@example.invalid/1");
        settings.saveIfNeeded();
    }
    {
        PexoraAudioProcessor processor;
        EXPECT_EQ(CrashReporter::currentOptions().dsn, "https://key@example.invalid/1");
    }
    file.deleteFile();
}
