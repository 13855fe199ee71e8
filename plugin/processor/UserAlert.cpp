#include "processor/UserAlert.h"

#include "processor/CustomPrintf.h"

#include <juce_gui_basics/juce_gui_basics.h>

void showUserAlert(const juce::String& title, const juce::String& message)
{
    // Without any display (a headless host) a window cannot be laid out: log instead.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        customPrintf("%s: %s\n", title.toRawUTF8(), message.toRawUTF8());
        return;
    }
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
}
