/*
 * Adds a reset on double click and a drag that follows the mouse position. Other drags fall
 * through to the normal slider handling.
 */
#include "editor/controls/DoubleClickSlider.h"
#include "editor/look/CustomLookAndFeel.h"

void DoubleClickSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    setValue(defaultValue, juce::sendNotificationAsync);
}

double DoubleClickSlider::positionDragValue(float x, int width)
{
    if (width <= 0)
        return 0.5;
    // On a 200 px fader, x = 95 gives 0.475 and catches at 0.5, while x = 300 is limited to 1.
    double v = juce::jlimit(0.0, 1.0, (double) x / (double) width);
    if (std::abs(v - 0.5) < 0.05)
        v = 0.5;
    return v;
}

void DoubleClickSlider::mouseDrag(const juce::MouseEvent& e)
{
    auto* parent = getParentComponent();
    if (absoluteDrag && parent != nullptr && parent->getName() == CustomLookAndFeel::shaperPanelName)
    {
        setValue(positionDragValue(e.position.x, getWidth()), juce::sendNotificationAsync);
        return;
    }
    // A disabled ancestor blocks the ordinary drag too.
    for (juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isEnabled())
            return;
    juce::Slider::mouseDrag(e);
}
