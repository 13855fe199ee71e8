#pragma once

#include <juce_core/juce_core.h>

// True for a single file-name component: not empty, no path separator or
// control character, not "." or "..". Names from outside (a project file)
// must pass this before they become part of a path.
bool isPlainFileName(const juce::String& name);
