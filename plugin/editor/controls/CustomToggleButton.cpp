/*
 * Paints a toggle as a rounded box with a centred caption. Off is white on black; on is black on
 * yellow for "M" and black on red for other captions.
 */
#include "editor/controls/CustomToggleButton.h"

void CustomToggleButton::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float h = bounds.getHeight();
    const bool on = getToggleState();
    const auto label = getButtonText();

    g.setColour(on ? (label == "M" ? juce::Colours::yellow : juce::Colours::red) : juce::Colours::black);
    g.fillRoundedRectangle(bounds, 0.25f * h);
    g.setColour(on ? juce::Colours::black : juce::Colours::white);
    g.setFont(font.withHeight(0.7f * h));
    g.drawText(label, bounds, juce::Justification::centred, true);
}
