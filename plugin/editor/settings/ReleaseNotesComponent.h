#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

// Black buttons with a thin white outline, for the release-notes dialog.
class BlackButtonLookAndFeel : public juce::LookAndFeel_V2
{
public:
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// Body of the "New Version Available" dialog: the notes and two buttons.
class ReleaseNotesComponent : public juce::Component, public juce::Button::Listener
{
public:
    explicit ReleaseNotesComponent(const juce::String& notes);
    ~ReleaseNotesComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    // Opens the dialog; "Download latest version" opens the download page.
    static juce::DialogWindow* launch(const juce::String& notes, const juce::String& downloadAddress);

    std::function<void(int)> onResult;
    int result = 0;
    juce::TextEditor notesEditor;
    juce::TextButton downloadButton { "Download latest version" };
    juce::TextButton closeButton { "Close" };
    BlackButtonLookAndFeel blackButtonLookAndFeel;
};
