#pragma once

#include <juce_core/juce_core.h>

// Job-level messages: formatted like printf and handed to the plug-in's log.
void jobLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands one already formatted text to the plug-in's log.
void jobLogText(const juce::String& text);
