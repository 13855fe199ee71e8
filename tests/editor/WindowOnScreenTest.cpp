/*
 * Runs the editor in a real desktop window and drives it through clicks, dialogs and settings,
 * skipping each test when there is no display. Every test builds an OpenWindow and reaches the
 * editor's controls through an EditorPeer. Clicks and dialog results arrive as messages, so the
 * tests pump the message loop before they check the effect. Screenshots are saved along the way
 * for a person to look at.
 */
#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "LocalHttpServer.h"
#include "WindowArtifacts.h"
#include "common/TestSandbox.h"

namespace
{
bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

TEST(WindowOnScreen, ShowsTheWindowAndSavesAScreenshot)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display (scripts/test runs this under a virtual one)";

    OpenWindow w;
    EditorPeer e(*w.editor);
    e.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable);
    e.setVisible(true);
    pumpMessages(300);
    ASSERT_NE(e.getPeer(), nullptr);
    EXPECT_TRUE(e.isShowing());

    const auto shot = e.createComponentSnapshot(e.getLocalBounds());
    saveArtifact(shot, "editor-window.png");
    // Blue background, white logo area, black knob bodies.
    const auto background = shot.getPixelAt(400, 40);
    EXPECT_GT(background.getBlue(), background.getRed());
    // inWindow gives the knob's bounds in window coordinates, which match the pixels of shot
    // because the snapshot covers the editor's local bounds from its origin.
    const auto knob = inWindow(e, e.stemStrips[3]->gainKnob).getCentre();
    EXPECT_LT(shot.getPixelAt(knob.x, knob.y).getBrightness(), 0.2f);

    // triggerClick only posts a message, so the panel opens during the pumping and not before.
    e.stemStrips[4]->gateButton->triggerClick();
    pumpMessages(100);
    saveArtifact(e.createComponentSnapshot(e.getLocalBounds()), "editor-gate-panel.png");

    // This is 1.5 times the base size of 800 by 630.
    e.setSize(1200, 945);
    pumpMessages(100);
    saveArtifact(e.createComponentSnapshot(e.getLocalBounds()), "editor-window-scaled.png");

    e.showSettingsPage();
    pumpMessages(100);
    saveArtifact(e.createComponentSnapshot(e.getLocalBounds()), "editor-settings.png");
    e.removeFromDesktop();
}

TEST(WindowOnScreen, UpdateCheckFromTheSettingsPageAgainstALocalServer)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display (scripts/test runs this under a virtual one)";

    // Declared before the window so that it is destroyed after it and can still answer while the
    // editor lives.
    LocalHttpServer server;
    server.route("/pexoraversion", { 200, "<p>Current version: 1.1.8</p>" });

    OpenWindow w;
    // Set before the click, so the check asks the local server.
    w.processor->appProperties.getUserSettings()->setValue(UpdateChecker::addressKey, server.address("/pexoraversion"));
    EditorPeer e(*w.editor);
    e.showSettingsPage();
    auto& button = e.settingsComponent->checkVersionButton;
    button.triggerClick();
    pumpMessages(20);
    EXPECT_FALSE(button.isEnabled()); // stays off for the page's life

    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE(pumpMessagesUntil([&] { return (alert = findAlert("Update Check")) != nullptr; }));
    EXPECT_EQ(server.requestCount(), 1);
    alert->exitModalState(0);
    pumpMessages(50);

    // Closing and reopening the page gives an enabled button again.
    e.hideSettingsPage();
    pumpMessages(20);
    e.showSettingsPage();
    EXPECT_TRUE(e.settingsComponent->checkVersionButton.isEnabled());
}

TEST(WindowOnScreen, ValueDialogStartsWithTheValueAndParsesWhatWasTyped)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display (scripts/test runs this under a virtual one)";

    OpenWindow w;
    EditorPeer e(*w.editor);
    e.stemStrips[0]->kestrovaButton->triggerClick();
    pumpMessages(50);
    auto& panel = *e.stemStrips[0]->kestrovaBox;
    // The slider holds a fraction and the dialog shows a percentage: 0.75 appears as 75, and the
    // typed "40 %" comes back as 0.4.
    panel.blendSlider.setValue(0.75, juce::sendNotificationSync);

    auto* dialog = panel.blendLabel.showEntryDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->getTextEditor("Value"), nullptr);
    EXPECT_EQ(dialog->getTextEditorContents("Value"), "75");
    dialog->getTextEditor("Value")->setText("40 %");
    // Code 1 accepts the entry; the slider changes only once the dialog's result has been handled,
    // hence the wait.
    dialog->exitModalState(1);
    ASSERT_TRUE(pumpMessagesUntil([&] { return std::abs(panel.blendSlider.getValue() - 0.4) < 1e-6; }, 2000));

    auto* cancelled = panel.blendLabel.showEntryDialog();
    cancelled->getTextEditor("Value")->setText("10");
    // Code 0 cancels. Had the entry been taken, 10 would have set the slider to 0.1.
    cancelled->exitModalState(0);
    pumpMessages(100);
    EXPECT_NEAR(panel.blendSlider.getValue(), 0.4, 1e-6);
}

TEST(WindowOnScreen, SampleBrowserNeverOutlivesTheWindow)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display (scripts/test runs this under a virtual one)";

    const auto folder = juce::File(testing_sandbox::makeTempFolder("samples").string());
    folder.getChildFile("hit.wav").replaceWithText("not really audio");
    folder.getChildFile("notes.txt").replaceWithText("hidden by the filter");

    // A SafePointer turns null when its component is deleted, so it can be tested after the block
    // has destroyed the window.
    juce::Component::SafePointer<FileBrowserWindow> browser;
    {
        OpenWindow w;
        // The browser opens at this folder, as the root check below expects.
        w.processor->appProperties.getUserSettings()->setValue("lastUsedVEKFolder", folder.getFullPathName());
        auto& panel = *EditorPeer(*w.editor).stemStrips[0]->kestrovaBox;
        panel.selectButton.triggerClick();
        pumpMessages(100);
        ASSERT_NE(panel.browserWindow, nullptr);
        EXPECT_TRUE(panel.browserOpen);
        browser = panel.browserWindow.get();
        EXPECT_EQ(browser->getComponentID(), "FileBrowserWindow");
        EXPECT_EQ(browser->getBrowser()->getRoot(), folder);
        EXPECT_TRUE(browser->isAlwaysOnTop());

        panel.selectButton.triggerClick(); // no second window
        pumpMessages(50);
        EXPECT_EQ(panel.browserWindow.get(), browser.getComponent());
    }
    EXPECT_EQ(browser.getComponent(), nullptr);
}
} // namespace
