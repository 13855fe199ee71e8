/*
 * Paints the strip buttons in two layers, a background with an optional ring and then a caption or
 * icon. One helper draws the background for all three buttons, so the active state looks alike on
 * each. The active flag chooses both the fill colour and the ring.
 */
#include "editor/controls/StripButtons.h"

namespace
{
// A switched-on button is ringed in white: its blue alone hardly stands out
// from the window's blue background.
void paintBackground(juce::Graphics& g, juce::Component& c, juce::Colour background, bool active)
{
    const auto bounds = c.getLocalBounds().toFloat();
    const float h = bounds.getHeight();
    g.setColour(background);
    g.fillRoundedRectangle(bounds, 0.25f * h);
    if (active)
    {
        // The ring grows with the button but never gets thinner than 1.5 px: a height of 20 gives
        // 1.5, a height of 50 gives 3.
        const float ring = juce::jmax(1.5f, 0.06f * h);
        g.setColour(juce::Colours::white);
        // A stroke is centred on its outline, so moving in by half its width keeps the whole ring
        // inside the button.
        g.drawRoundedRectangle(bounds.reduced(ring * 0.5f), 0.25f * h, ring);
    }
}

void paintLabelled(juce::Graphics& g, juce::Component& c, juce::Colour background, bool active,
                   const juce::String& text, const juce::Font& font)
{
    const auto bounds = c.getLocalBounds().toFloat();
    const float h = bounds.getHeight();
    paintBackground(g, c, background, active);
    g.setColour(juce::Colours::white);
    g.setFont(font.withHeight(0.6f * h));
    g.drawText(text, bounds, juce::Justification::centred, true);
}
} // namespace

void GateButton::paintButton(juce::Graphics& g, bool, bool)
{
    paintLabelled(g, *this, active ? juce::Colours::blue : juce::Colours::black, active, "GATE", font);
}

void DynamicsButton::paintButton(juce::Graphics& g, bool, bool)
{
    paintLabelled(g, *this, active ? juce::Colours::green : juce::Colours::black, active, "SHAPER", font);
}

void KestrovaButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    const float h = bounds.getHeight();
    paintBackground(g, *this, active ? juce::Colours::blue : juce::Colours::black, active);
    // With no usable image only the background is shown.
    if (icon.isValid() && icon.getWidth() > 0 && icon.getHeight() > 0)
    {
        // Scaled down many times: average the pixels rather than pick some.
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // A button 40 px high keeps 10 px free on each side. Smaller icons are centred at their
        // own size, not enlarged.
        g.drawImage(icon, bounds.reduced(0.25f * h),
                    juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    }
}
