/*
 * Defines a common base that keeps a click handler and an on/off flag, and three buttons that add
 * their own painting. A click only runs the handler; the flag is left for the owner to set.
 */
#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

// The buttons of a stem strip that open its gate, shaper and replacement
// panels; lit while the stage is on.
class StripButton : public juce::Button
{
public:
    StripButton(const juce::String& name, std::function<void()> handler)
        : juce::Button(name), clickHandler(std::move(handler))
    {
    }

    using juce::Button::clicked;
    // Overriding this overload would hide the base class's other one, hence the using declaration.
    void clicked() override
    {
        if (clickHandler)
            clickHandler();
    }

    std::function<void()> clickHandler;
    // Read only while painting, so a change shows at the next repaint.
    bool active = false;
};

class GateButton : public StripButton
{
public:
    GateButton(const juce::String& name, std::function<void()> handler, juce::Font& buttonFont)
        : StripButton(name, std::move(handler)), font(buttonFont)
    {
    }
    void paintButton(juce::Graphics&, bool, bool) override;
    // A reference, not a copy: the font must outlive the button.
    juce::Font& font;
};

class DynamicsButton : public StripButton
{
public:
    DynamicsButton(const juce::String& name, std::function<void()> handler, juce::Font& buttonFont)
        : StripButton(name, std::move(handler)), font(buttonFont)
    {
    }
    void paintButton(juce::Graphics&, bool, bool) override;
    juce::Font& font;
};

class KestrovaButton : public StripButton
{
public:
    KestrovaButton(const juce::String& name, std::function<void()> handler) : StripButton(name, std::move(handler)) {}
    void paintButton(juce::Graphics&, bool, bool) override;
    juce::Image icon;
};
