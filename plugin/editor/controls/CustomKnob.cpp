/*
 * Draws a rotary gain knob inside a level meter and adjusts how the slider takes values. Value and
 * level share one scale of angles, a 270 degree sweep that starts 135 degrees left of the top. The
 * paint order matters, since the disc covers part of the ring and the pointer lies on the disc.
 */
#include "editor/controls/CustomKnob.h"

namespace
{
constexpr float startAngle = -0.75f * juce::MathConstants<float>::pi;
constexpr float sweep = 1.5f * juce::MathConstants<float>::pi;
constexpr int segmentCount = 100;

bool enabledWithParents(const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (!p->isEnabled())
            return false;
    return true;
}
} // namespace

juce::Slider::SliderStyle CustomKnob::styleForMode(int knobMode)
{
    if (knobMode == 1)
        return juce::Slider::Rotary;
    if (knobMode == 2)
        return juce::Slider::RotaryVerticalDrag;
    return juce::Slider::RotaryHorizontalVerticalDrag;
}

// Returns a half-open range of the hundred segments. At level 0.5 the last one lit is segment 50,
// so the range ends at 51. Level 0 gives an empty range, and levels above 1 stop at the last
// segment.
juce::Range<int> CustomKnob::ringSegments(float level)
{
    // The small extra angle keeps a segment that starts exactly at the level from being lost to
    // rounding.
    const float levelAngle = startAngle + sweep * level + 0.0001f;
    int first = -1, last = -2;
    for (int i = 0; i < segmentCount; ++i)
    {
        const float a0 = startAngle + sweep * (float) i / (float) segmentCount;
        if (a0 > levelAngle)
            break;
        const float a1 = startAngle + sweep * (float) (i + 1) / (float) segmentCount;
        if (a1 < -2.2619467f) // the first percent is never lit
            continue;
        if (first < 0)
            first = i;
        last = i;
    }
    if (first < 0)
        return {};
    return { first, last + 1 };
}

void CustomKnob::paint(juce::Graphics& g)
{
    const float w = juce::jmax(0.0f, (float) getWidth() - 20.0f);
    const float h = juce::jmax(0.0f, (float) getHeight() - 20.0f);
    const float cx = w * 0.5f + 10.0f, cy = h * 0.5f + 10.0f;
    // At 110 by 110 px, w is 90, the stroke is 10 px wide and r is 41, so the ring covers radii 36
    // to 46.
    const float r = juce::jmin(w, h) * 0.5f - 4.0f;
    const float s = w / 90.0f;
    const float t = 10.0f * s;
    const juce::PathStrokeType stroke(t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    juce::Path circle;
    circle.addCentredArc(cx, cy, r, r, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);
    g.setColour(juce::Colours::black);
    g.strokePath(circle, stroke);

    // Level ring: green through yellow to red.
    const auto segments = ringSegments(level);
    for (int i = segments.getStart(); i < segments.getEnd(); ++i)
    {
        const float a0 = startAngle + sweep * (float) i / (float) segmentCount;
        const float a1 = startAngle + sweep * (float) (i + 1) / (float) segmentCount;
        // The colour is taken at the segment's middle: segment 25 has u = 0.255 and is about
        // halfway from green to yellow.
        const float u = ((float) i + 0.5f) / (float) segmentCount;
        const auto colour = u <= 0.5f ? juce::Colour(0xFF66FF66).interpolatedWith(juce::Colours::yellow, 2.0f * u)
                                      : juce::Colours::yellow.interpolatedWith(juce::Colours::red, 2.0f * (u - 0.5f));
        juce::Path arc;
        // Path angles run clockwise from 12 o'clock, as the knob's do.
        arc.addCentredArc(cx, cy, r, r, 0.0f, a0, a1, true);
        g.setColour(colour);
        g.strokePath(arc, stroke);
    }

    // Hides the inner half of the ring's stroke, leaving only the part outside r visible.
    g.setColour(juce::Colours::black);
    g.fillEllipse(cx - r, cy - r, 2.0f * r, 2.0f * r);

    // An empty range would divide by zero, so the pointer then rests at the start angle. With a
    // range of 0 to 2, value 1 points straight up.
    const double range = getMaximum() - getMinimum();
    const float valueAngle =
        range > 0.0 ? (float) ((getValue() - getMinimum()) * sweep / range) + startAngle : startAngle;
    juce::Path pointer;
    pointer.addRoundedRectangle(-t / 2.0f, -r, t, 30.0f * s, 5.0f * s);
    // The pointer is built upright around the origin, so it must be rotated before it is moved to
    // the centre.
    pointer.applyTransform(juce::AffineTransform::rotation(valueAngle).translated(cx, cy));
    g.setColour(enabledWithParents(*this) ? juce::Colours::white : juce::Colours::lightgrey);
    g.fillPath(pointer);
}

double CustomKnob::snapValue(double attemptedValue, DragMode)
{
    // Catch at the middle of the range (unity gain).
    const double mid = (getMinimum() + getMaximum()) * 0.5;
    // The catch zone is 3% of the range to either side: from 0 to 2, a value of 0.95 becomes 1.
    if (std::abs(attemptedValue - mid) <= 0.03 * (getMaximum() - getMinimum()))
        return mid;
    return attemptedValue;
}

void CustomKnob::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (e.mods.isLeftButtonDown())
        setValue((getMinimum() + getMaximum()) * 0.5, juce::sendNotificationSync);
}
