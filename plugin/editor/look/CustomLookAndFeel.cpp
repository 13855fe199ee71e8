/*
 * Gives the editor's widgets one typeface and one drawing style. Some drawing depends on strings:
 * button captions select sizes and colours, and the parent's name selects the sliders' centre
 * mark. Text button sizes follow the enclosing window area, while most other shapes follow the
 * widget's own size. Special slider types are passed on to the stock look.
 */
#include "editor/look/CustomLookAndFeel.h"

namespace
{
// The match is on the exact visible caption. Changing one of these captions elsewhere without
// changing it here would turn that tick box into a switch without text.
bool isSettingsTickBox(const juce::String& text)
{
    return text == "Export mixed audio" || text == "Return to Zero" || text == "Save stems per project"
           || text == "Automatic Bleed Reduction";
}

// A component that has no parent yet simply does not match.
bool parentIsShaperPanel(const juce::Component& c)
{
    auto* parent = c.getParentComponent();
    return parent != nullptr && parent->getName() == CustomLookAndFeel::shaperPanelName;
}
} // namespace

CustomLookAndFeel::CustomLookAndFeel(juce::Font f) : font(std::move(f))
{
    // Text that asks this look for the default sans-serif face then gets the window's typeface.
    setDefaultSansSerifTypefaceName(font.getTypefaceName());
}

CustomLookAndFeel::~CustomLookAndFeel() = default;

void CustomLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                      bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    g.setColour(juce::Colour(0x66808080));
    g.fillRoundedRectangle(juce::Rectangle<int>(x, y, width, height).toFloat(), 6.0f);

    // The thumb fills the bar's full thickness and moves only along its length.
    auto thumb = isScrollbarVertical ? juce::Rectangle<int>(x, thumbStartPosition, width, thumbSize)
                                     : juce::Rectangle<int>(thumbStartPosition, y, thumbSize, height);
    g.setColour(juce::Colour(0x4CD3D3D3));
    g.fillRoundedRectangle(thumb.toFloat(), 6.0f);
}

void CustomLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool,
                                             bool shouldDrawButtonAsDown)
{
    auto bounds = juce::Rectangle<float>(0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight());
    const float corner = bounds.getHeight() * 0.25f;
    // The colour passed in is ignored; the caption alone decides the fill.
    g.setColour(button.getButtonText() == "Select" ? juce::Colours::white : juce::Colours::black);
    g.fillRoundedRectangle(bounds, corner);

    // A pressed button gets a grey face 4 px inside the edge, so a border of the normal fill stays
    // visible. The clamps cover buttons smaller than 8 px.
    if (shouldDrawButtonAsDown)
    {
        g.setColour(juce::Colour(0xFF484848));
        g.fillRoundedRectangle(4.0f, 4.0f, juce::jmax(0.0f, bounds.getWidth() - 8.0f),
                               juce::jmax(0.0f, bounds.getHeight() - 8.0f), corner);
    }
}

juce::Font CustomLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    return font.withHeight((float) buttonHeight * 0.6f);
}

// Finds the text scale from the area that holds the button. It climbs past parents marked as
// control groups, because their size says nothing about the window's scale, and stops at the
// topmost component at the latest. The tighter direction wins: 1594 by 900 gives min(2, 1.5) =
// 1.5. A button without a parent gets 1.
float CustomLookAndFeel::buttonTextScale(const juce::Component& button)
{
    auto* parent = button.getParentComponent();
    while (parent != nullptr && parent->getProperties().contains(controlGroupProperty)
           && parent->getParentComponent() != nullptr)
        parent = parent->getParentComponent();
    if (parent != nullptr)
        return juce::jmin((float) parent->getWidth() / 797.0f, (float) parent->getHeight() / 600.0f);
    return 1.0f;
}

// Heights in pixels at scale 1; drawButtonText multiplies them by buttonTextScale.
float CustomLookAndFeel::buttonTextBaseHeight(const juce::String& text)
{
    if (text == "Select")
        return 55.0f;
    if (text == "Load Audio" || text == "Export")
        return 27.0f;
    return 21.0f;
}

void CustomLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto text = button.getButtonText();
    const bool isSelect = text == "Select";
    auto f = font.withHeight(buttonTextScale(button) * buttonTextBaseHeight(text));
    g.setFont(f);

    if (isSelect)
        g.setColour(juce::Colours::black);
    else
    {
        // Disabled text keeps its colour at three quarters of its opacity. "Select" skips this and
        // is black in either state.
        auto colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                                : juce::TextButton::textColourOffId);
        g.setColour(colour.withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.75f));
    }

    // The text is inset by 3 px on each side, so a narrower button has no room for any.
    if (button.getWidth() < 7)
        return;

    const float fontHeight = f.getHeight();
    // Centres the line vertically: a 21 px font in a 40 px button starts at 9. "Select" sits one
    // pixel lower.
    int y = (int) (((float) button.getHeight() - fontHeight) * 0.5f);
    if (isSelect)
        ++y;
    g.drawFittedText(text, 3, y, button.getWidth() - 6, (int) fontHeight, juce::Justification::centred, 2);
}

void CustomLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const float w = (float) button.getWidth();
    const float h = (float) button.getHeight();

    if (isSettingsTickBox(button.getButtonText()))
    {
        // The text grows with the button up to 15 px: a height of 16 gives 12 px text and a 13.2
        // px tick box.
        const float fontSize = juce::jmin(15.0f, h * 0.75f);
        const float tickWidth = fontSize * 1.1f;
        drawTickBox(g, button, 4.0f, (h - tickWidth) * 0.5f, tickWidth, tickWidth, button.getToggleState(),
                    button.isEnabled(), highlighted, down);

        g.setColour(button.findColour(juce::ToggleButton::textColourId));
        g.setFont(font);
        // This call changes only the size of the current font, so the typeface has to be set
        // before it.
        g.setFont(fontSize);
        // Opacity applies to the current colour, so it must follow setColour.
        if (!button.isEnabled())
            g.setOpacity(0.5f);
        // The tick box starts at x = 4, which leaves about 6 px between it and the text.
        g.drawFittedText(button.getButtonText(),
                         button.getLocalBounds().withTrimmedLeft(juce::roundToInt(tickWidth) + 10).withTrimmedRight(2),
                         juce::Justification::centredLeft, 10);
        return;
    }

    // Every other toggle is an on/off switch without text.
    const float m = h * 0.1f;
    // A switch of 40 by 20 px has a margin of 2 and a knob of 16, which sits at x = 2 when off and
    // x = 22 when on.
    const float d = h - 2.0f * m;
    const bool on = button.getToggleState();
    g.setColour(on ? juce::Colours::green : juce::Colours::grey);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, h * 0.45f);
    g.setColour(juce::Colours::white);
    g.fillEllipse(on ? w - d - m : m, m, d, d);
}

juce::Font CustomLookAndFeel::getAlertWindowTitleFont()
{
    return font.withHeight(18.0f);
}
juce::Font CustomLookAndFeel::getAlertWindowMessageFont()
{
    return font.withHeight(16.0f);
}
juce::Font CustomLookAndFeel::getAlertWindowFont()
{
    return font;
}

// Builds the bar in layers: background, moving stripes, the finished part over them, and the text
// last. The movement comes from the clock, not from a stored state, so it advances only when the
// bar is repainted.
void CustomLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                        double progress, const juce::String& textToShow)
{
    const auto background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour(juce::ProgressBar::foregroundColourId);

    juce::Path outline;
    outline.addRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 15.0f);
    {
        // The saved state ends with this block and removes the clip; otherwise the finished part
        // and the text would be clipped to it as well.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(outline);
        g.setColour(background);
        g.fillPath(outline);

        // Moving stripes over the part not yet done.
        const int count = width / 20 + height / 20 + 2;
        // Moves the stripes one pixel to the left every 50 ms. The phase wraps at 20, the same as
        // the stripe spacing, so the pattern repeats each second without a jump.
        const int phase = (int) ((juce::Time::getMillisecondCounter() / 50) % 20);
        g.setColour(juce::Colour(0xCCFFFFFF));
        for (int k = 0; k < count; ++k)
        {
            juce::Path stripe;
            stripe.addRectangle(0.0f, 0.0f, 20.0f, (float) height + 50.0f);
            // Turns the stripe by 45 degrees and places it 20 px after the one before.
            stripe.applyTransform(
                juce::AffineTransform(0.7071f, -0.7071f, (float) (20 * k - phase), 0.7071f, 0.7071f, -20.0f));
            g.fillPath(stripe);
        }
    }

    juce::Path done;
    // The width is cut to whole pixels: 200 px at 0.333 fills 66.
    done.addRoundedRectangle(0.0f, 0.0f, (float) (int) (width * progress), (float) height, 15.0f);
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(done);
        g.setColour(foreground);
        g.fillPath(done);
    }

    g.setColour(juce::Colours::black);
    g.setFont(font.withHeight(20.0f));
    // Tells the user that a click cancels. CustomProgressBar repaints when the mouse enters or
    // leaves, which lets this text change at once.
    g.drawText(bar.isMouseOver() ? juce::String("CANCEL") : textToShow,
               juce::Rectangle<float>(0.0f, 2.0f, (float) bar.getWidth(), (float) bar.getHeight()),
               juce::Justification::centred, true);
}

void CustomLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                          bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                          const juce::String& text, const juce::String& shortcutKeyText,
                                          const juce::Drawable* icon, const juce::Colour* textColour)
{
    g.setFont(font.withHeight(15.0f));
    LookAndFeel_V4::drawPopupMenuItem(g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text,
                                      shortcutKeyText, icon, textColour);
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    return font;
}
juce::Font CustomLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return font.withHeight(15.0f);
}

juce::PopupMenu::Options CustomLookAndFeel::getOptionsForComboBoxPopupMenu(juce::ComboBox& box, juce::Label& label)
{
    // Keeps the stock options and adds a minimum column count that depends on the number of items.
    return LookAndFeel_V2::getOptionsForComboBoxPopupMenu(box, label)
        .withMinimumNumColumns(comboPopupColumns(box.getNumItems()));
}

juce::Font CustomLookAndFeel::getLabelFont(juce::Label&)
{
    return font;
}

void CustomLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                         float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                         juce::Slider& slider)
{
    const bool isTwoVal = style == juce::Slider::TwoValueVertical || style == juce::Slider::TwoValueHorizontal;
    const bool isThreeVal = style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal;
    // Bars and sliders with two or three values keep the stock drawing, as the code below handles
    // just one thumb.
    if (slider.isBar() || isTwoVal || isThreeVal)
    {
        LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const bool horizontal = slider.isHorizontal();
    // The track is a quarter of the slider's thickness but at most 6 px: 16 px gives 4.
    const float trackWidth = juce::jmin(6.0f, horizontal ? (float) height * 0.25f : (float) width * 0.25f);
    // A vertical track starts at the bottom, so the coloured part grows upwards with the value.
    const juce::Point<float> start(horizontal ? (float) x : (float) x + (float) width * 0.5f,
                                   horizontal ? (float) y + (float) height * 0.5f : (float) (height + y));
    const juce::Point<float> end(horizontal ? (float) (width + x) : start.x, horizontal ? start.y : (float) y);
    const juce::PathStrokeType stroke(trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path backgroundTrack;
    backgroundTrack.startNewSubPath(start);
    backgroundTrack.lineTo(end);
    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    g.strokePath(backgroundTrack, stroke);

    const juce::Point<float> thumbPoint(horizontal ? sliderPos : (float) x + (float) width * 0.5f,
                                        horizontal ? (float) y + (float) height * 0.5f : sliderPos);
    juce::Path valueTrack;
    valueTrack.startNewSubPath(start);
    // The coloured part ends at the thumb's centre, and the thumb painted later covers its rounded
    // end.
    valueTrack.lineTo(thumbPoint);
    g.setColour(slider.findColour(juce::Slider::trackColourId));
    g.strokePath(valueTrack, stroke);

    // The mark goes over both tracks but under the thumb, so it disappears when the thumb is
    // centred on it and is large enough.
    if (parentIsShaperPanel(slider))
    {
        // Centre mark: the shaper's neutral position.
        const juce::Point<float> centre((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);
        g.setColour(juce::Colour(0x80000000));
        // The dark dot is slightly larger than the light one above it and shows as a thin rim: 5.4
        // against 4.8 px on a 6 px track.
        g.fillEllipse(juce::Rectangle<float>(0.9f * trackWidth, 0.9f * trackWidth).withCentre(centre));
        g.setColour(juce::Colour(0x66FFFFFF));
        g.fillEllipse(juce::Rectangle<float>(0.8f * trackWidth, 0.8f * trackWidth).withCentre(centre));
    }

    const float thumb = (float) getSliderThumbRadius(slider);
    g.setColour(slider.findColour(juce::Slider::thumbColourId));
    // The radius value serves as the full width of the circle here, not as half of it.
    g.fillEllipse(juce::Rectangle<float>(thumb, thumb).withCentre(thumbPoint));
}

void CustomLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float, float,
                                                   float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    g.setColour(juce::Colour(0x33FFFFFF));
    // Only the middle third is filled: a height of 30 gives a band 10 px high, starting 10 px
    // down.
    g.fillRoundedRectangle(juce::Rectangle<int>(x, y + height / 3, width, height / 3).toFloat(), 2.0f);
    // On the shaper panel a 4 px white dot marks the centre, where positionDragValue catches at
    // 0.5.
    if (parentIsShaperPanel(slider))
    {
        g.setColour(juce::Colours::white);
        g.fillEllipse(juce::Rectangle<float>(4.0f, 4.0f)
                          .withCentre({ (float) x + (float) width / 2.0f, (float) y + (float) height / 2.0f }));
    }
}
