#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

// A panel row's value text; a double click opens a dialog to type a value.
class EditableValueLabel : public juce::Label
{
public:
    EditableValueLabel() : juce::Label({}, {}) {}

    // "name percent%", the name shortened with ".." to fit the label.
    void updateText();

    // The name as updateText fits it into the given width with this font.
    static juce::String fitName(const juce::String& name, const juce::Font& font, float available);

    void mouseDoubleClick(const juce::MouseEvent&) override;

    // Opens the value dialog (asynchronously modal); returned for tests.
    juce::AlertWindow* showEntryDialog();

    std::function<void(const juce::String&)> onValueEntered;
    juce::String valueName;
    int percentValue = 0;

    // What the dialog starts with: the value alone as the user would type
    // it, set by the owner with the label's text.
    juce::String entryText;
};
