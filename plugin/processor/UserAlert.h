#pragma once

#include <juce_core/juce_core.h>

// Tells the user about a failure in an asynchronous warning window. Message
// thread only; returns at once.
void showUserAlert(const juce::String& title, const juce::String& message);
