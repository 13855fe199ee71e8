#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Pictures of the window drawn in code: the logo, the replacement icon, the
// settings gear and the background noise tile.
namespace EditorArt
{
juce::Image makeLogo();
juce::Image makeReplacementIcon();
juce::Image makeNoiseTile();
// Eight-toothed gear with a round hole, centred on the origin.
juce::Path gearPath();
} // namespace EditorArt
