#pragma once

#include <juce_core/juce_core.h>

#include "processor/ParameterLayout.h"

// The seven stems in index order: the names of their files (which the
// engine's stem list writes) and the titles of their buses and strips.
namespace stem_names
{
inline constexpr const char* files[numStems] = { "kick", "snare", "hh", "toms", "ride", "crash", "other" };
inline constexpr const char* titles[numStems] = { "Kick", "Snare", "Hi-Hat", "Toms", "Ride", "Crash", "Other" };

inline juce::StringArray fileNames()
{
    return juce::StringArray(files, numStems);
}
}
