#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A strip's mute ("M") or solo ("S") button.
class CustomToggleButton : public juce::ToggleButton
{
public:
    CustomToggleButton(const juce::String& buttonText, juce::Font& buttonFont)
        : juce::ToggleButton(buttonText), font(buttonFont)
    {
    }

    void paint(juce::Graphics&) override;

    juce::Font& font;
};
