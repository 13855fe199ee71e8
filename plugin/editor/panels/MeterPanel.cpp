/*
 * Draws the shared frame and turns mouse drags on the level line into dB values for the derived
 * panel. A press inside the grab zone starts a drag, later moves report a level through
 * levelLineDragged, and the release ends it. The line's position belongs to the derived panel and
 * is read back through levelLineY whenever it is needed.
 */
#include "editor/panels/MeterPanel.h"

MeterPanel::MeterPanel()
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
    startTimer(16);
}

MeterPanel::~MeterPanel()
{
    stopTimer();
}

void MeterPanel::timerCallback()
{
    if (isVisible())
        repaint();
}

void MeterPanel::paintFrame(juce::Graphics& g, const int* separators, int count) const
{
    const float s = scale;
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colours::black);
    g.fillRoundedRectangle(bounds, 15.0f * s);
    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(bounds, 15.0f * s, s);

    g.setColour(juce::Colour(0x80FFFFFF));
    for (int i = 0; i < count; ++i)
        g.drawLine(10.0f * s, (float) separators[i], (float) getWidth() - 10.0f * s, (float) separators[i], 1.0f);

    g.setColour(juce::Colours::black);
    g.fillRect(meterArea);
}

bool MeterPanel::inGrabZone(juce::Point<float> p) const
{
    // The zone reaches a tenth of the meter's height to either side of the line: 40 pixels in all
    // for a meter 200 pixels high.
    const float h = (float) meterArea.getHeight();
    const float y = levelLineY();
    return p.x >= (float) meterArea.getX() && p.x < (float) meterArea.getRight() && p.y >= y - 0.1f * h
           && p.y < y + 0.1f * h;
}

void MeterPanel::mouseMove(const juce::MouseEvent& e)
{
    if (inGrabZone(e.position))
        setMouseCursor(juce::MouseCursor::DraggingHandCursor);
    else if (meterArea.contains(e.position.toInt()))
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
    else
        setMouseCursor(juce::MouseCursor::NormalCursor);
}

void MeterPanel::mouseDown(const juce::MouseEvent& e)
{
    if (!inGrabZone(e.position))
        return;
    // Keeps the distance between pointer and line, so the line doesn't jump to the pointer when
    // the drag begins.
    dragOffset = e.position.y - levelLineY();
    dragging = true;
    setMouseCursor(juce::MouseCursor::DraggingHandCursor);
}

void MeterPanel::mouseDrag(const juce::MouseEvent& e)
{
    if (!dragging)
        return;
    const float y0 = (float) meterArea.getY(), h = (float) meterArea.getHeight();
    const float p = juce::jlimit(y0, y0 + h, e.position.y - dragOffset);
    // The top of the meter is 0 dB and the bottom floorDb; a quarter of the way down gives 0.75 *
    // 96.3 - 96.3, about -24.1 dB. An empty meter gives 0 instead of dividing by zero.
    const float v = h > 0.0f ? (1.0f - (p - y0) / h) * -floorDb + floorDb : 0.0f;
    levelLineDragged(v, p);
}

void MeterPanel::mouseUp(const juce::MouseEvent&)
{
    if (!dragging)
        return;
    dragging = false;
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}
