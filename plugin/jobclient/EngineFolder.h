#pragma once

#include <juce_core/juce_core.h>

// The engine folder: PEXORA_ENGINE_DIR when set, else the installed one.
juce::File engineFolder();

// The engine host program inside the engine folder.
juce::File engineHostFile();
