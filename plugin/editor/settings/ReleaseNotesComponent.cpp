/*
 * Shows release notes in a modal dialog and passes the pressed button on as a number, 1 for
 * download and 0 for close. launch gives the body to the dialog window and then sets onResult,
 * which closes the window and, for 1, opens the download page. The body itself knows nothing of
 * the window, so without onResult a click just stores the result.
 */
#include "editor/settings/ReleaseNotesComponent.h"

#include "editor/settings/DesktopLauncher.h"

// The hover and pressed flags are ignored, so the background looks the same in those states.
void BlackButtonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                  const juce::Colour& backgroundColour, bool, bool)
{
    const juce::Rectangle<int> r(0, 0, button.getWidth(), button.getHeight());
    g.setColour(backgroundColour);
    g.fillRect(r);
    g.setColour(juce::Colours::white);
    g.drawRect(r, 1);
}

ReleaseNotesComponent::ReleaseNotesComponent(const juce::String& notes)
{
    notesEditor.setMultiLine(true, true);
    notesEditor.setReadOnly(true);
    notesEditor.setScrollbarsShown(true);
    // The false keeps the editor from sending a text-changed message for this first text.
    notesEditor.setText(notes, false);
    notesEditor.setJustification(juce::Justification::left);
    notesEditor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::black);
    notesEditor.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    notesEditor.setColour(juce::TextEditor::outlineColourId, juce::Colours::black);
    addAndMakeVisible(notesEditor);

    for (auto* b : { &downloadButton, &closeButton })
    {
        b->setColour(juce::TextButton::buttonColourId, juce::Colours::black);
        b->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        b->setLookAndFeel(&blackButtonLookAndFeel);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    setSize(400, 300);
}

ReleaseNotesComponent::~ReleaseNotesComponent()
{
    // The look-and-feel is declared after the buttons and so is destroyed before them; they must
    // let go of it first.
    downloadButton.setLookAndFeel(nullptr);
    closeButton.setLookAndFeel(nullptr);
}

void ReleaseNotesComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void ReleaseNotesComponent::resized()
{
    auto area = getLocalBounds().reduced(10);
    auto buttons = area.removeFromBottom(40);
    notesEditor.setBounds(area);
    // At 400 by 300 the strip is 380 pixels wide, so each button gets 190 by 40 and ends up 180 by
    // 30 after the inset.
    downloadButton.setBounds(buttons.removeFromLeft(buttons.getWidth() / 2).reduced(5));
    closeButton.setBounds(buttons.reduced(5));
}

void ReleaseNotesComponent::buttonClicked(juce::Button* button)
{
    if (button == &downloadButton)
        result = 1;
    else if (button == &closeButton)
        result = 0;
    if (onResult)
        onResult(result);
}

juce::DialogWindow* ReleaseNotesComponent::launch(const juce::String& notes, const juce::String& downloadAddress)
{
    auto* body = new ReleaseNotesComponent(notes);
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "New Version Available";
    options.dialogBackgroundColour = juce::Colours::white;
    options.content.setOwned(body);
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    // Returns at once with the dialog open. The window deletes itself when dismissed, so a caller
    // must not keep the returned pointer beyond that.
    auto* dialog = options.launchAsync();

    // The body goes away with the window, so the callback holds a pointer that turns null instead
    // of a raw one. The address is captured by value because launch has long returned when a
    // button is pressed.
    juce::Component::SafePointer<ReleaseNotesComponent> safeBody(body);
    body->onResult = [safeBody, downloadAddress](int result) {
        if (safeBody == nullptr)
            return;
        if (auto* window = safeBody->getTopLevelComponent())
            window->exitModalState(result);
        if (result == 1)
            DesktopLauncher::openWebPage(downloadAddress);
    };
    return dialog;
}
