/*
 * Draws popup rows and closed combo boxes in the referenced font. A row is laid out by cutting
 * pieces off one rectangle, with the icon column taken from the left and the submenu arrow from
 * the right, so the text gets what remains. The order of these cuts therefore decides where
 * everything lands.
 */
#include "editor/look/CustomComboBoxLookAndFeel.h"

void CustomComboBoxLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                                  bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                                  const juce::String& text, const juce::String& shortcutKeyText,
                                                  const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    if (isSeparator)
    {
        auto r = area.reduced(5, 0);
        // Puts the one-pixel line in the middle: a row 9 px high skips 4 px and draws on the
        // fifth.
        r.removeFromTop(juce::roundToInt(((float) r.getHeight() * 0.5f) - 0.5f));
        g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha(0.3f));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    auto textColour = textColourToUse == nullptr ? findColour(juce::PopupMenu::textColourId) : *textColourToUse;
    auto r = area.reduced(1);
    // A disabled item does not light up under the mouse; it keeps its own colour at half strength.
    // For a highlighted one, the highlight text colour replaces any colour passed in.
    if (isHighlighted && isActive)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour(textColour.withMultipliedAlpha(isActive ? 1.0f : 0.5f));
    }

    // Wide rows lose 5 px on each side, narrow ones a twentieth of their width, so 60 px loses 3.
    r.reduce(juce::jmin(5, area.getWidth() / 20), 0);

    auto itemFont = font.withHeight(15.0f);
    // Limits the text to the row: 13 px of inner height allows 10 px text, and the full 15 px
    // needs 19.5.
    const float maxFontHeight = (float) r.getHeight() / 1.3f;
    if (itemFont.getHeight() > maxFontHeight)
        itemFont.setHeight(maxFontHeight);
    g.setFont(itemFont);

    // The column is removed even without an icon or tick, which keeps plain and ticked items
    // aligned.
    auto iconArea = r.removeFromLeft(juce::roundToInt(maxFontHeight)).toFloat();
    if (icon != nullptr)
    {
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
        // Items with an icon get an extra gap, so their text starts further right.
        r.removeFromLeft(juce::roundToInt(maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea.reduced(iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // The arrow must take its space before the text is drawn, or long text would run under it.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        const float x = (float) r.removeFromRight((int) arrowH).getX();
        const float halfH = (float) r.getCentreY();
        juce::Path path;
        path.startNewSubPath(x, halfH - arrowH * 0.5f);
        path.lineTo(x + arrowH * 0.6f, halfH);
        path.lineTo(x, halfH + arrowH * 0.5f);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }

    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);

    // Shortcut text shares the label's rectangle, aligned to its right edge at three quarters of
    // the size.
    if (shortcutKeyText.isNotEmpty())
    {
        auto f2 = itemFont;
        f2.setHeight(f2.getHeight() * 0.75f);
        f2.setHorizontalScale(0.95f);
        g.setFont(f2);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void CustomComboBoxLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                             juce::ComboBox& box)
{
    g.setFont(font);
    // Boxes inside a property component get square corners.
    const float cornerSize = box.findParentComponentOfClass<juce::ChoicePropertyComponent>() != nullptr ? 0.0f : 3.0f;
    const juce::Rectangle<int> boxBounds(0, 0, width, height);

    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(boxBounds.toFloat(), cornerSize);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // Half a pixel inwards puts the one-pixel outline fully inside the box.
    g.drawRoundedRectangle(boxBounds.toFloat().reduced(0.5f, 0.5f), cornerSize, 1.0f);

    juce::Path path;
    // The arrow hangs on the right edge, from 27 to 13 px, whatever button area the caller passes.
    path.startNewSubPath((float) width - 27.0f, (float) height / 2.0f - 2.0f);
    path.lineTo((float) width - 20.0f, (float) height / 2.0f + 3.0f);
    path.lineTo((float) width - 13.0f, (float) height / 2.0f - 2.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId).withAlpha(box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath(path, juce::PathStrokeType(2.0f));
}

juce::Font CustomComboBoxLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return font.withHeight(15.0f);
}
