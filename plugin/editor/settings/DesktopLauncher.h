#pragma once

#include <juce_core/juce_core.h>

// Opens folders and web pages with the desktop's default application.
// The program gets its arguments as a list; no shell ever sees them.
namespace DesktopLauncher
{
// The program used to open things ("xdg-open" found on PATH).
juce::String openerProgram();

// The argument list that opens a folder or web page; empty when the
// target is refused (a folder must be an absolute path, a page http(s)).
juce::StringArray commandForFolder(const juce::File& folder);
juce::StringArray commandForWebPage(const juce::String& address);

// Starts the command detached (no zombie, no wait); false when it could not start.
bool launch(const juce::StringArray& command);

bool openFolder(const juce::File& folder);
bool openWebPage(const juce::String& address);
} // namespace DesktopLauncher
