#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The record button of the plug-in and the play button of the standalone.
class TransportButton : public juce::Button
{
public:
    TransportButton() : juce::Button("Play") {}

    void paintButton(juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    static constexpr int playMode = 0;
    static constexpr int recordMode = 1;

    int mode = playMode;
    bool recordActive = false;
    bool playActive = false;
};
