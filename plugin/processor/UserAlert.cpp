#include "processor/UserAlert.h"

#include <juce_gui_basics/juce_gui_basics.h>

void showUserAlert(const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
}
