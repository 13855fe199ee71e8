#pragma once

#include <juce_core/juce_core.h>

// A message cut to fit where it is shown: at most `maxLines` of its lines and
// `maxCharacters` characters, cut at a space where one is near and ended with
// an ellipsis when anything was left out. Engine failures can carry kilobytes
// (every key of a checkpoint that does not fit); the whole text belongs in
// the log, not in an alert or a terminal line.
juce::String shortMessage(const juce::String& message, int maxLines, int maxCharacters);

// Writes the whole text to the log, in pieces that the log's line limit keeps whole.
void logWholeMessage(const juce::String& heading, const juce::String& message);
