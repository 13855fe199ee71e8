#include <gtest/gtest.h>

#include "EditorTestHelpers.h"
#include "common/TestSandbox.h"

// The sample browser loads once per user action: a click that also moves the
// selection, a keyboard move of the selection, or a double click.
namespace
{
juce::MouseEvent clickOn(juce::Component& c, int clicks)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, {}, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            now, {}, now, clicks, false);
}

struct Browser : public ::testing::Test
{
    Browser() : folder(testing_sandbox::makeTempFolder("browser").string())
    {
        first = folder.getChildFile("a-kick.wav");
        second = folder.getChildFile("b-snare.wav");
        first.replaceWithText("x");
        second.replaceWithText("y");
        browser = std::make_unique<SingleClickFileBrowser>(folder);
        browser->setSize(600, 400);
        browser->onFileChosen = [this](const juce::File& f) { chosen.add(f.getFileName()); };
        // The folder is listed on a background thread.
        EXPECT_TRUE(pumpMessagesUntil([this] {
            auto* list = dynamic_cast<juce::ListBox*>(browser->getDisplayComponent());
            return list != nullptr && list->getModel()->getNumRows() == 2;
        }));
    }

    // What the list does on a press: the selection moves first, then the click is reported.
    void press(const juce::File& file, int clicks)
    {
        if (browser->getHighlightedFile() != file)
            browser->getDisplayComponent()->setSelectedFile(file);
        browser->fileClicked(file, clickOn(*browser, clicks));
        if (clicks == 2)
            browser->fileDoubleClicked(file);
        pumpMessages(30);
    }

    juce::File folder, first, second;
    std::unique_ptr<SingleClickFileBrowser> browser;
    juce::StringArray chosen;
};

TEST_F(Browser, AClickThatSelectsAFileLoadsItOnce)
{
    press(first, 1);
    EXPECT_EQ(chosen, juce::StringArray("a-kick.wav"));

    // Clicking it again auditions it again.
    press(first, 1);
    EXPECT_EQ(chosen, juce::StringArray("a-kick.wav", "a-kick.wav"));
}

TEST_F(Browser, KeyboardSelectionLoadsEachFileReached)
{
    browser->getDisplayComponent()->setSelectedFile(first);
    pumpMessages(30);
    browser->getDisplayComponent()->setSelectedFile(second);
    pumpMessages(30);
    EXPECT_EQ(chosen, juce::StringArray("a-kick.wav", "b-snare.wav"));
}

TEST_F(Browser, ADoubleClickLoadsOnce)
{
    press(second, 1); // the double click's first press
    press(second, 2);
    EXPECT_EQ(chosen, juce::StringArray("b-snare.wav"));
}
} // namespace
