#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A panel fader: a double click restores its default; on the shaper panel
// a drag sets the value from the mouse position.
class DoubleClickSlider : public juce::Slider
{
public:
    DoubleClickSlider() = default;

    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;

    // Value of a position drag at x over a fader of this width; catches at 0.5.
    static double positionDragValue(float x, int width);

    double defaultValue = 1.0;
    bool absoluteDrag = false;
};
