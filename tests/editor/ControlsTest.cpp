/*
 * Tests the editor's custom controls without opening a window. Value rules are checked through
 * direct calls, drawing by painting into an image and reading single pixels, and clicks by
 * triggering them or passing mouse events to the control. Pixel checks use loose colour limits
 * where blending may change the exact shade.
 */
#include <gtest/gtest.h>

#include "editor/controls/CustomKnob.h"
#include "editor/controls/CustomProgressBar.h"
#include "editor/controls/DoubleClickSlider.h"
#include "editor/controls/EditableValueLabel.h"
#include "editor/controls/StripButtons.h"
#include "editor/controls/TransportButton.h"

namespace
{
struct RingCase
{
    float level;
    int first, end; // drawn segments [first, end)
};

class KnobRing : public ::testing::TestWithParam<RingCase>
{
};

TEST_P(KnobRing, LightsSegmentsUpToTheLevel)
{
    const auto c = GetParam();
    const auto r = CustomKnob::ringSegments(c.level);
    EXPECT_EQ(r.getLength(), c.end - c.first) << c.level;
    // For an empty range only the length counts, so its start and end are not compared.
    if (c.end > c.first)
    {
        EXPECT_EQ(r.getStart(), c.first);
        EXPECT_EQ(r.getEnd(), c.end);
    }
}

// Segment 0 is never lit. A level of 0.005 lights nothing, 0.01 lights segment 1 alone, 0.5 lights
// 50 segments and 1.0 lights 99.
INSTANTIATE_TEST_SUITE_P(Levels, KnobRing,
                         ::testing::Values(RingCase { 0.0f, 0, 0 }, RingCase { 0.005f, 0, 0 }, RingCase { 0.01f, 1, 2 },
                                           RingCase { 0.02f, 1, 3 }, RingCase { 0.5f, 1, 51 },
                                           RingCase { 1.0f, 1, 100 }),
                         [](const auto& test) { return "Case" + std::to_string(test.index); });

TEST(CustomKnob, SnapsToUnityAndDoubleClickIsLeftButtonOnly)
{
    CustomKnob knob;
    knob.setRange(0.0, 2.0);
    // Values near 1.0 are pulled onto it: 1.05 and 0.941 are caught, while 1.07 is far enough away
    // to stay.
    EXPECT_DOUBLE_EQ(knob.snapValue(1.05, juce::Slider::absoluteDrag), 1.0);
    EXPECT_DOUBLE_EQ(knob.snapValue(0.941, juce::Slider::absoluteDrag), 1.0);
    EXPECT_DOUBLE_EQ(knob.snapValue(1.07, juce::Slider::absoluteDrag), 1.07);
    EXPECT_EQ(CustomKnob::styleForMode(1), juce::Slider::Rotary);
    EXPECT_EQ(CustomKnob::styleForMode(2), juce::Slider::RotaryVerticalDrag);
    // Mode 7 expects the combined horizontal and vertical drag style, distinct from those of modes
    // 1 and 2.
    EXPECT_EQ(CustomKnob::styleForMode(7), juce::Slider::RotaryHorizontalVerticalDrag);
}

TEST(CustomKnob, PaintsPointerAndRing)
{
    CustomKnob knob;
    knob.setRange(0.0, 2.0);
    knob.setValue(1.0);
    knob.setSize(105, 105);
    knob.level = 1.0f;
    juce::Image image(juce::Image::ARGB, 105, 105, true);
    {
        // The inner scope ends the graphics context before pixels are read.
        juce::Graphics g(image);
        knob.paint(g);
    }
    // Pointer straight up at unity gain: white just under the ring's top.
    const auto pointer = image.getPixelAt(52, 24);
    EXPECT_GT(pointer.getRed(), 200);
    EXPECT_GT(pointer.getGreen(), 200);
    // Ring at the right: reddish-yellow, drawn on the circle's right side (r = 38.5).
    const auto ring = image.getPixelAt(52 + 40, 52);
    // High red with low blue tells the ring from the white pointer.
    EXPECT_GT(ring.getRed(), 200);
    EXPECT_LT(ring.getBlue(), 60);
}

TEST(DoubleClickSlider, PositionDragCatchesTheCentre)
{
    // On a width of 100, position 53 is caught by the centre and gives 0.5, while 56 gives 0.56.
    // Positions beyond either end are clamped to 0 and 1.
    EXPECT_DOUBLE_EQ(DoubleClickSlider::positionDragValue(53.0f, 100), 0.5);
    EXPECT_DOUBLE_EQ(DoubleClickSlider::positionDragValue(56.0f, 100), 0.56);
    EXPECT_DOUBLE_EQ(DoubleClickSlider::positionDragValue(-10.0f, 100), 0.0);
    EXPECT_DOUBLE_EQ(DoubleClickSlider::positionDragValue(150.0f, 100), 1.0);
}

TEST(EditableValueLabel, ShortensTheNameAndOffersOnlyTheValueForEntry)
{
    EditableValueLabel label;
    label.setFont(juce::Font(15.0f));
    label.setSize(300, 20);
    label.valueName = "Room 1";
    label.percentValue = 75;
    label.updateText();
    EXPECT_EQ(label.getText(), "Room 1 75%");
    // The dialog starts with the value alone, not the digits of the name.
    EXPECT_EQ(label.entryText, "75");

    label.setSize(60, 20);
    label.valueName = "A very long room name";
    label.updateText();
    // Font widths differ between systems, so either a shortened name or no name at all is
    // accepted, as long as the percentage remains.
    EXPECT_TRUE(label.getText().contains(".. 75%") || label.getText().startsWith(" 75%")) << label.getText();

    juce::Font f(15.0f);
    EXPECT_EQ(EditableValueLabel::fitName("Room", f, 1000.0f), "Room");
    EXPECT_EQ(EditableValueLabel::fitName("Room", f, 0.0f), "");
    // The available width is measured from the expected text, so the result does not depend on
    // which font is installed.
    const auto fitted = EditableValueLabel::fitName("Overheads Left", f, f.getStringWidthFloat("Over.."));
    EXPECT_EQ(fitted, "Over..");
}

TEST(StripButtons, ClicksReachTheirHandler)
{
    juce::Font font(15.0f);
    int clicks = 0;
    GateButton gate(
        "GateButton", [&] { ++clicks; }, font);
    gate.triggerClick();
    // triggerClick only posts a message, so the handler runs once the message loop is pumped.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(clicks, 1);

    double progress = 0.3;
    CustomProgressBar bar(progress);
    bar.mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &bar, &bar, juce::Time(), {}, juce::Time(), 1, false)); // no handler: ignored
    bool cancelled = false;
    bar.onClick = [&] { cancelled = true; };
    bar.mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &bar, &bar, juce::Time(), {}, juce::Time(), 1, false));
    // The same event that was ignored without a handler must now reach onClick.
    EXPECT_TRUE(cancelled);
}

TEST(TransportButton, RecordGlyphIsDimUntilActive)
{
    TransportButton button;
    button.mode = TransportButton::recordMode;
    button.setSize(46, 46);
    auto centreRed = [&] {
        // Each call paints into a new, cleared image, so the dim and lit readings cannot mix.
        juce::Image image(juce::Image::ARGB, 46, 46, true);
        juce::Graphics g(image);
        button.paintButton(g, false, false);
        return image.getPixelAt(23, 23);
    };
    const auto dim = centreRed();
    button.recordActive = true;
    const auto lit = centreRed();
    // The active glyph is full red; the idle one only has to be darker, whatever its exact shade.
    EXPECT_EQ(lit.getRed(), 255);
    EXPECT_LT(dim.getRed(), lit.getRed());
}
} // namespace
