/*
 * Paints a record dot or a play triangle on a rounded black plate, depending on mode. Any other
 * mode shows the plate alone.
 */
#include "editor/controls/TransportButton.h"

void TransportButton::paintButton(juce::Graphics& g, bool, bool)
{
    // Leaves 4 px free on each side; tiny buttons clamp to zero instead of going negative.
    const int w = juce::jmax(0, getWidth() - 8);
    const int h = juce::jmax(0, getHeight() - 8);
    const float s = (float) getWidth() / 46.0f;

    g.setColour(juce::Colours::black);
    g.fillRoundedRectangle(4.0f, 4.0f, (float) w, (float) h, 13.0f * s);

    if (mode == recordMode)
    {
        const float radius = 0.3f * (float) juce::jmin(w, h);
        const float cx = (float) (w / 2 + 4), cy = (float) (h / 2 + 4);
        g.setColour(recordActive ? juce::Colours::red : juce::Colours::red.withAlpha((juce::uint8) 0x80));
        g.fillEllipse(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
    }
    else if (mode == playMode)
    {
        // At 46 by 46 px, w is 38, q is 9 and m is 20, which makes a triangle 18 px wide.
        const int q = w / 4;
        const int m = juce::jmax(0, w - 2 * q);
        const int n = juce::jmax(0, h - 2 * q);
        // The extra 2 px shift the triangle to the right of the plate's centre.
        const float cx = (float) (4 + q + m / 2 + 2), cy = (float) (4 + q + n / 2);
        juce::Path triangle;
        triangle.addTriangle(cx - 0.45f * (float) m, cy - 0.45f * (float) n, cx + 0.45f * (float) m, cy,
                             cx - 0.45f * (float) m, cy + 0.45f * (float) n);
        // Playing takes precedence over the disabled colour.
        g.setColour(playActive ? juce::Colours::green
                               : (!isEnabled() ? juce::Colours::lightgrey : juce::Colours::white));
        g.fillPath(triangle);
    }
}
