#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// What the gate and replacement panels share: the black rounded frame with
// its separator lines and the meter's well, a level line over the meter that
// the mouse drags, and a repaint at the display rate while shown.
class MeterPanel : public juce::Component, private juce::Timer
{
public:
    // Lowest level the meters show, in dB.
    static constexpr float floorDb = -96.3f;

    MeterPanel();
    ~MeterPanel() override;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

    juce::Rectangle<int> meterArea;
    float scale = 1.0f;
    bool dragging = false;
    float dragOffset = 0.0f;

protected:
    // The frame, a line across the panel at each separator height and the
    // meter's black well; the panel draws its meter on top.
    void paintFrame(juce::Graphics& g, const int* separators, int count) const;

    // Height of the level line, and what dragging it to height y (inside the
    // meter), which stands for level dB, does.
    virtual float levelLineY() const = 0;
    virtual void levelLineDragged(float dB, float y) = 0;

private:
    void timerCallback() override;
    bool inGrabZone(juce::Point<float>) const;
};
