#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Look of the settings page's combo boxes and their popup items, in the
// window font. The font belongs to the page that makes this look-and-feel.
class CustomComboBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit CustomComboBoxLookAndFeel(juce::Font& windowFont) : font(windowFont) {}
    ~CustomComboBoxLookAndFeel() override = default;

    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;

    juce::Font& font;
};
