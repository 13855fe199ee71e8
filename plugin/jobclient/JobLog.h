#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Job-level messages: formatted like printf and handed to the plug-in's log.
void jobLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands one already formatted text to the plug-in's log.
void jobLogText(const juce::String& text);

// Also hands every job log text to the observer (empty: none). For tests
// and the command-line tool.
void setJobLogObserver(std::function<void(const juce::String&)> observer);
