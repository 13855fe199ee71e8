/*
 * Checks the fixed layout of the release notes panel and the number each button reports through
 * onResult.
 */
#include <gtest/gtest.h>

#include "editor/settings/ReleaseNotesComponent.h"

namespace
{
TEST(ReleaseNotes, LayoutAndButtonResults)
{
    ReleaseNotesComponent notes("v2.0.1  Fixed a crash");
    ASSERT_EQ(notes.getWidth(), 400);
    ASSERT_EQ(notes.getHeight(), 300);
    EXPECT_EQ(notes.notesEditor.getBounds(), juce::Rectangle<int>(10, 10, 380, 240));
    EXPECT_EQ(notes.downloadButton.getBounds(), juce::Rectangle<int>(15, 255, 180, 30));
    EXPECT_EQ(notes.closeButton.getBounds(), juce::Rectangle<int>(205, 255, 180, 30));
    EXPECT_EQ(notes.notesEditor.getText(), "v2.0.1  Fixed a crash");
    EXPECT_TRUE(notes.notesEditor.isReadOnly());

    std::vector<int> results;
    notes.onResult = [&](int r) { results.push_back(r); };
    notes.buttonClicked(&notes.downloadButton);
    notes.buttonClicked(&notes.closeButton);
    juce::TextButton other;
    notes.buttonClicked(&other); // leaves the result as it was
    // The callback fires for every click, even one from an unknown button: download gives 1, close
    // gives 0, and the third entry repeats that 0.
    EXPECT_EQ(results, (std::vector<int> { 1, 0, 0 }));
}
} // namespace
