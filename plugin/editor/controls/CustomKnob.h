#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A stem's gain knob with its level ring.
class CustomKnob : public juce::Slider
{
public:
    CustomKnob() = default;

    void paint(juce::Graphics&) override;
    double snapValue(double attemptedValue, DragMode) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;

    // Slider style for a stored knob mode: 1 circular, 2 linear drag.
    static juce::Slider::SliderStyle styleForMode(int knobMode);

    // Ring segments drawn for a level: [first, last], empty when last < first.
    static juce::Range<int> ringSegments(float level);

    int knobMode = 2;
    float level = 0.0f;
    float levelDecay = 0.05f;
    float meterOpenThreshold = 0.02f;
    float meterCloseThreshold = 0.015f;
    bool meterOpen = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomKnob)
};
