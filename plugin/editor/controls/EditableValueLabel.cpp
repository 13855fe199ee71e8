/*
 * Builds the label's "name percent" text and runs the dialog for typing a new value. The dialog
 * does not change the label itself; the typed text goes to onValueEntered.
 */
#include "editor/controls/EditableValueLabel.h"

juce::String EditableValueLabel::fitName(const juce::String& name, const juce::Font& font, float available)
{
    auto fitted = name;
    if (fitted.isEmpty() || font.getStringWidthFloat(fitted) <= available)
        return fitted;
    // Drops one character at a time until the name and ".." fit. If even one character with the
    // dots is too wide, the result is empty.
    while (fitted.isNotEmpty())
    {
        if (font.getStringWidthFloat(fitted + "..") <= available)
            return fitted + "..";
        fitted = fitted.dropLastCharacters(1);
    }
    return fitted;
}

void EditableValueLabel::updateText()
{
    const auto f = getFont();
    // Reserves room for the widest percentage, so the name is not cut differently when 5% becomes
    // 100%.
    const float available = (float) getWidth() - f.getStringWidthFloat(" 100%") - 10.0f;
    const auto name = fitName(valueName, f, available);
    setText(name + " " + juce::String(percentValue) + "%", juce::dontSendNotification);
    entryText = juce::String(percentValue);
}

void EditableValueLabel::mouseDoubleClick(const juce::MouseEvent&)
{
    showEntryDialog();
}

juce::AlertWindow* EditableValueLabel::showEntryDialog()
{
    auto* window = new juce::AlertWindow("Enter New Value", "Enter new value:", juce::MessageBoxIconType::QuestionIcon);
    window->addTextEditor("Value", entryText);
    window->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));

    // Turns null if the label is deleted while the dialog is open.
    juce::Component::SafePointer<EditableValueLabel> self(this);
    window->enterModalState(true, juce::ModalCallbackFunction::create([self, window](int result) {
                                // The callback owns the window and frees it on every path, which
                                // is why enterModalState is told not to delete it.
                                std::unique_ptr<juce::AlertWindow> owned(window);
                                if (result != 1 || self == nullptr)
                                    return;
                                juce::String text;
                                if (auto* entry = owned->getTextEditor("Value"))
                                    text = entry->getText();
                                if (self->onValueEntered)
                                    self->onValueEntered(text);
                            }),
                            false);
    // The pointer is valid only until the dialog is dismissed.
    return window;
}
