#include "editor/controls/CustomToggleButton.h"

void CustomToggleButton::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float h = bounds.getHeight();
    const bool on = getToggleState();
    const auto text = getButtonText();

    g.setColour(on ? (text == "M" ? juce::Colours::yellow : juce::Colours::red) : juce::Colours::black);
    g.fillRoundedRectangle(bounds, 0.25f * h);
    g.setColour(on ? juce::Colours::black : juce::Colours::white);
    g.setFont(font.withHeight(0.7f * h));
    g.drawText(text, bounds, juce::Justification::centred, true);
}
