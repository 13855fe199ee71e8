/*
 * Places one label and fader in a row, cutting shares to whole pixels and clamping sizes so that a
 * tiny row never yields negative ones.
 */
#include "editor/panels/FaderRowLayout.h"

void layoutFaderRow(juce::Slider& slider, juce::Label& label, juce::Rectangle<int> row, const juce::Font& font,
                    float scale, float labelShare, int sliderInset)
{
    const int x = row.getX(), y = row.getY(), w = row.getWidth(), h = row.getHeight();
    label.setFont(font.withHeight(18.0f * scale));
    const int d = juce::jmin(h, (int) (0.1f * (float) h));
    const int y2 = y + d, h2 = h - d;
    const int k = (int) (0.03f * (float) w);
    // With width 310, labelShare 0.5 and inset 4, the label spans 9 to 164 and the fader 166 to
    // 308.
    const int m = juce::jmin(w, (int) (labelShare * (float) w) + k);
    label.setBounds(x + k, y2, juce::jmax(0, m - k), h2);
    const int fw = juce::jmax(0, w - m - sliderInset);
    const int fh = juce::jmax(0, (int) (0.8f * (float) h2));
    slider.setBounds(x + m + (w - m) / 2 - fw / 2, y2 + h2 / 2 - fh / 2, fw, fh);
}
