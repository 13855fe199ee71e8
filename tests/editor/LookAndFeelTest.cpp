/*
 * Draws small components with the custom looks into images and checks single pixels, and calls the
 * static size helpers directly. Pixels are chosen where the expected colour is flat, so the checks
 * do not depend on how text is rendered.
 */
#include <gtest/gtest.h>

#include "editor/look/CustomComboBoxLookAndFeel.h"
#include "editor/look/CustomLookAndFeel.h"

namespace
{
// The scale of 1 makes image pixels match component coordinates, whatever the display's scaling.
juce::Image render(juce::Component& c)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f);
}

TEST(CustomLookAndFeel, SelectButtonIsWhiteOthersBlack)
{
    CustomLookAndFeel laf(juce::Font(15.0f));
    juce::TextButton select("Select"), other("Back");
    for (auto* b : { &select, &other })
    {
        b->setLookAndFeel(&laf);
        b->setSize(60, 30);
    }
    // The point lies near the left edge at half height, to the left of the centred text.
    EXPECT_EQ(render(select).getPixelAt(4, 15), juce::Colours::white);
    EXPECT_EQ(render(other).getPixelAt(4, 15), juce::Colours::black);
    select.setLookAndFeel(nullptr);
    other.setLookAndFeel(nullptr);
}

TEST(CustomLookAndFeel, ButtonTextScaleAndHeights)
{
    juce::Component parent;
    juce::TextButton b("Load Audio");
    // A button without a parent has nothing to scale by and gets 1.
    EXPECT_FLOAT_EQ(CustomLookAndFeel::buttonTextScale(b), 1.0f);
    parent.setSize(797, 600);
    parent.addChildComponent(b);
    EXPECT_FLOAT_EQ(CustomLookAndFeel::buttonTextScale(b), 1.0f);
    // The width is doubled from 797 to 1594 while the height is tripled. The expected 2 shows that
    // extra height does not raise the scale.
    parent.setSize(1594, 1800);
    EXPECT_FLOAT_EQ(CustomLookAndFeel::buttonTextScale(b), 2.0f);
    EXPECT_FLOAT_EQ(CustomLookAndFeel::buttonTextBaseHeight("Select"), 55.0f);
    EXPECT_FLOAT_EQ(CustomLookAndFeel::buttonTextBaseHeight("Export"), 27.0f);
    EXPECT_FLOAT_EQ(CustomLookAndFeel::buttonTextBaseHeight("Reprocess"), 21.0f);
}

TEST(CustomLookAndFeel, PopupColumns)
{
    // The results fit columns of 17 or 18 entries, rounded up: 128 / 18 = 7.1 gives 8.
    EXPECT_EQ(CustomLookAndFeel::comboPopupColumns(17), 1);
    EXPECT_EQ(CustomLookAndFeel::comboPopupColumns(19), 2);
    EXPECT_EQ(CustomLookAndFeel::comboPopupColumns(128), 8);
}

TEST(CustomLookAndFeel, SwitchShowsItsState)
{
    CustomLookAndFeel laf(juce::Font(15.0f));
    juce::ToggleButton toggle;
    toggle.setLookAndFeel(&laf);
    toggle.setSize(50, 30);
    // Switched off, the right end shows the bare track, so the knob is not there.
    EXPECT_EQ(render(toggle).getPixelAt(45, 15), juce::Colours::grey);
    toggle.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(render(toggle).getPixelAt(5, 15), juce::Colours::green);
    EXPECT_EQ(render(toggle).getPixelAt(35, 15), juce::Colours::white); // knob on the right
    toggle.setLookAndFeel(nullptr);
}

TEST(CustomLookAndFeel, ProgressBarCoversTheDonePart)
{
    CustomLookAndFeel laf(juce::Font(15.0f));
    // The bar keeps a reference to this variable, so it is declared first and outlives the bar.
    double progress = 1.0;
    juce::ProgressBar bar(progress);
    bar.setLookAndFeel(&laf);
    bar.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFFF5F5F5));
    bar.setColour(juce::ProgressBar::backgroundColourId, juce::Colours::black);
    bar.setPercentageDisplay(false);
    bar.setSize(400, 40);
    juce::Image full(juce::Image::ARGB, 400, 40, true);
    {
        juce::Graphics g(full);
        // Called directly with the progress as an argument, so the result does not depend on the
        // bar's own animated value.
        laf.drawProgressBar(g, bar, 400, 40, 1.0, {});
    }
    EXPECT_EQ(full.getPixelAt(200, 5), juce::Colour(0xFFF5F5F5));

    juce::Image none(juce::Image::ARGB, 400, 40, true);
    {
        juce::Graphics g(none);
        laf.drawProgressBar(g, bar, 400, 40, 0.0, {});
    }
    // Nothing done: the black background is covered by overlapping white
    // stripes, brighter where two overlap.
    float lo = 1.0f, hi = 0.0f;
    // Scans one row for its darkest and brightest pixel, leaving out 20 pixels at either end. A
    // darkest value above 0.5 means that no black shows through, and the spread shows that there
    // are stripes.
    for (int x = 20; x < 380; ++x)
    {
        const float b = none.getPixelAt(x, 20).getBrightness();
        lo = juce::jmin(lo, b);
        hi = juce::jmax(hi, b);
    }
    EXPECT_GT(lo, 0.5f);
    EXPECT_GT(hi - lo, 0.05f);
    EXPECT_NE(none.getPixelAt(200, 5), juce::Colour(0xFFF5F5F5));
    bar.setLookAndFeel(nullptr);
}

TEST(CustomComboBoxLookAndFeel, DrawsWithTheOwnersFont)
{
    juce::Font font(22.0f);
    CustomComboBoxLookAndFeel laf(font);
    juce::ComboBox box;
    // The box has no size yet and the owner's font is 22 high, so 15 comes from neither of them.
    EXPECT_FLOAT_EQ(laf.getComboBoxFont(box).getHeight(), 15.0f);
    box.setLookAndFeel(&laf);
    box.addItem("WAV", 1);
    box.setSize(150, 30);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colours::red);
    EXPECT_EQ(render(box).getPixelAt(10, 15), juce::Colours::red);
    box.setLookAndFeel(nullptr);
}
} // namespace
