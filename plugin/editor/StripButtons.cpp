/*
 * Paints the strip buttons as rounded boxes whose fill shows the active flag. Two of them go
 * through one helper that centres a white caption on the box, while the third fills its own box
 * and lays an image over it. Sizes are derived from the button's height.
 */
#include "editor/StripButtons.h"

namespace
{
void paintLabelled(juce::Graphics& g, juce::Component& c, juce::Colour background, const juce::String& text,
                   const juce::Font& font)
{
    const auto bounds = c.getLocalBounds().toFloat();
    const float h = bounds.getHeight();
    g.setColour(background);
    g.fillRoundedRectangle(bounds, 0.25f * h);
    g.setColour(juce::Colours::white);
    // Text and corners scale together: a button 30 px high gets 18 px text and 7.5 px corners.
    g.setFont(font.withHeight(0.6f * h));
    g.drawText(text, bounds, juce::Justification::centred, true);
}
} // namespace

void GateButton::paintButton(juce::Graphics& g, bool, bool)
{
    paintLabelled(g, *this, active ? juce::Colours::blue : juce::Colours::black, "GATE", font);
}

void DynamicsButton::paintButton(juce::Graphics& g, bool, bool)
{
    paintLabelled(g, *this, active ? juce::Colours::green : juce::Colours::black, "SHAPER", font);
}

void KestrovaButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const float h = bounds.getHeight();
    g.setColour(active ? juce::Colours::blue : juce::Colours::black);
    g.fillRoundedRectangle(bounds, 0.25f * h);
    // Without a usable image the button stays a plain coloured box.
    if (icon.isValid() && icon.getWidth() > 0 && icon.getHeight() > 0)
        g.drawImage(icon, bounds.reduced(0.25f * h),
                    juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}
