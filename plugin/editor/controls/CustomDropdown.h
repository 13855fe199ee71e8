/*
 * Paints two fixed rows of text and hands the chosen row's text to a callback when the mouse is
 * released.
 */
#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

// The mode popup: "Drum Track" in the upper half, "Full Mix" in the lower.
class CustomDropdown : public juce::Component
{
public:
    explicit CustomDropdown(std::function<void(const juce::String&)> selectionHandler)
        : onSelect(std::move(selectionHandler))
    {
        // The rows span y 10 to 40 and 40 to 70, so they meet at half of this height, which is
        // where mouseUp divides them.
        setSize(200, 80);
    }

    void paint(juce::Graphics& g) override
    {
        g.setColour(juce::Colours::black);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 15.0f);
        g.setColour(juce::Colours::white);
        g.setFont(20.0f);
        g.drawText("Drum Track", 10, 10, getWidth() - 20, 30, juce::Justification::centredLeft, true);
        g.drawText("Full Mix", 10, 40, getWidth() - 20, 30, juce::Justification::centredLeft, true);
    }

    void mouseUp(const juce::MouseEvent& e) override
    {
        // At height 80, y 39 picks the upper row and y 40 the lower.
        if (onSelect)
            onSelect(e.y < getHeight() / 2 ? "Drum Track" : "Full Mix");
    }

    std::function<void(const juce::String&)> onSelect;
};
