#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The fader row the gate and shaper panels share: below a top margin of 10 %
// of the row, the value label runs from 3 % of the row's width to
// labelShare of it (plus those 3 %), and the fader, sliderInset narrower than
// the rest of the row and 80 % of its height, sits centred beside it. The
// label's text is 18 points times the panel's scale.
void layoutFaderRow(juce::Slider& slider, juce::Label& label, juce::Rectangle<int> row, const juce::Font& font,
                    float scale, float labelShare, int sliderInset);
