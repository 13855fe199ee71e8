/*
 * Tests the update check over real HTTP against a server on the local machine, so no outside
 * network is needed. fetch blocks and returns the page's text, with an empty string for the
 * failures tried here. start does the work on a thread and hands the evaluated result to a
 * callback on the message thread, so the tests that use it have to run the message loop
 * themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <juce_events/juce_events.h>

#include "LocalHttpServer.h"
#include "editor/settings/UpdateChecker.h"

namespace
{
using VersionPage::Outcome;

// Runs the message loop until the condition holds or the time is up.
template <typename Condition>
bool pumpUntil(Condition done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is asked before the loop runs, so one that already holds costs no wait.
    // Otherwise messages are handled in slices of 10 ms.
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    // Asked once more, so a condition met during the last slice still counts.
    return done();
}

TEST(UpdateCheckerFetch, ReadsThePageFromALocalServer)
{
    LocalHttpServer server;
    server.route("/pexoraversion", { 200, "<p>Current version: 1.1.8</p>" });
    EXPECT_EQ(UpdateChecker::fetch(server.address("/pexoraversion"), 5000, 1 << 20), "<p>Current version: 1.1.8</p>");
}

TEST(UpdateCheckerFetch, FollowsARedirect)
{
    LocalHttpServer server;
    // The Location holds only a path, so it has to be resolved against the address of the request.
    // The header text brings its own line ending.
    server.route("/old", { 302, "", "Location: /pexoraversion\r\n" });
    server.route("/pexoraversion", { 200, "moved here" });
    EXPECT_EQ(UpdateChecker::fetch(server.address("/old"), 5000, 1 << 20), "moved here");
}

TEST(UpdateCheckerFetch, FailuresGiveNoPage)
{
    LocalHttpServer server;
    server.route("/slow", { 200, "late", "", 3000 });
    server.route("/huge", { 200, "", "", 0, true });
    server.route("/big", { 200, std::string(5000, 'a') });

    // An error status, a page over the cap and a slow server all read as nothing.
    EXPECT_EQ(UpdateChecker::fetch(server.address("/missing"), 5000, 1 << 20), "");
    EXPECT_EQ(UpdateChecker::fetch(server.address("/huge"), 5000, 64 * 1024), "");
    EXPECT_EQ(UpdateChecker::fetch(server.address("/big"), 5000, 4999), "");
    // The cap is inclusive: 5000 bytes pass a cap of 5000, while a cap of 4999 gives nothing at
    // all and not a shortened page.
    EXPECT_EQ(UpdateChecker::fetch(server.address("/big"), 5000, 5000).length(), 5000);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(UpdateChecker::fetch(server.address("/slow"), 300, 1 << 20), "");
    // The limit lies below the server's delay of 3000 ms, so passing it shows that the 300 ms
    // timeout ended the wait and not the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

TEST(UpdateCheckerFetch, RefusesOtherSchemes)
{
    const auto file = juce::File::createTempFile("page");
    // The file exists and holds a readable version, so an empty result can only come from refusing
    // the scheme.
    file.replaceWithText("Current version: 9.9");
    EXPECT_EQ(UpdateChecker::fetch("file://" + file.getFullPathName(), 1000, 1 << 20), "");
    EXPECT_EQ(UpdateChecker::fetch("ftp://127.0.0.1/x", 1000, 1 << 20), "");
    file.deleteFile();
}

TEST(UpdateChecker, DownloadPageIsOnTheSameServer)
{
    EXPECT_EQ(UpdateChecker::downloadAddressFor("https://pexora.com/pexoraversion"), "https://pexora.com/pexorademo");
    // Scheme, host and port are kept, while the whole path and the query are replaced.
    EXPECT_EQ(UpdateChecker::downloadAddressFor("http://127.0.0.1:8080/a/b?c"), "http://127.0.0.1:8080/pexorademo");
    EXPECT_EQ(UpdateChecker::downloadAddressFor("http://host"), "http://host/pexorademo");
}

TEST(UpdateChecker, ResultReachesTheMessageThread)
{
    LocalHttpServer server;
    server.route("/pexoraversion", { 200, "Current version: 1.2.0 <h3>v1.2.0</h3><p>Faster</p>" });

    UpdateChecker checker;
    bool called = false;
    VersionPage::Result got;
    juce::String download;
    UpdateChecker::Request request;
    request.address = server.address("/pexoraversion");
    ASSERT_TRUE(checker.start(request, [&](const VersionPage::Result& r, const juce::String& d) {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        got = r;
        download = d;
        called = true;
    }));
    // The callback arrives through the message loop, so without pumping it would never run.
    ASSERT_TRUE(pumpUntil([&] { return called; }));
    EXPECT_EQ(got.outcome, Outcome::newerWithNotes);
    // The tags between the heading and the paragraph become two spaces.
    EXPECT_EQ(got.notes, "v1.2.0  Faster");
    EXPECT_EQ(download, juce::String(server.address("/pexorademo")));
}

TEST(UpdateChecker, StopCancelsASlowCheckAtOnce)
{
    LocalHttpServer server;
    server.route("/slow", { 200, "Current version: 9", "", 8000 });

    bool called = false;
    UpdateChecker::Request request;
    request.address = server.address("/slow");
    // Both this timeout and the server's 8000 ms delay are far beyond the 3000 ms allowed below,
    // so only a real cancel can finish in time.
    request.timeoutMs = 20000;
    const auto started = std::chrono::steady_clock::now();
    {
        UpdateChecker checker;
        ASSERT_TRUE(checker.start(request, [&](const auto&, const auto&) { called = true; }));
        EXPECT_FALSE(checker.start(request, nullptr)); // one check at a time
        // Gives the thread time to get into its request, so that the cancel meets a check in
        // progress.
        juce::Thread::sleep(200);
        EXPECT_TRUE(checker.isRunning());
    } // the owner goes away: the thread is cancelled and joined
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
    // A result posted in spite of the cancel would be delivered here and set the flag.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_FALSE(called);
}
} // namespace
