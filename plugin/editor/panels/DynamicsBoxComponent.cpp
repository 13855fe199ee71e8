/*
 * Binds a switch and two faders to one stem's plugin parameters and forwards their changes to that
 * stem's processor. A change of a fader, typed or dragged, arrives in its onValueChange, which
 * refreshes the label and then calls the processor. The processor pointer is not owned and may be
 * null; until attachStemProcessor supplies one, the controls simply hold their values. The layout
 * is worked out in resized(), which also leaves the height of the switch row for paint() to draw
 * its separator.
 */
#include "editor/panels/DynamicsBoxComponent.h"

#include "editor/controls/ValueEntry.h"
#include "editor/panels/FaderRowLayout.h"
#include "processor/StemProcessor.h"

DynamicsBoxComponent::DynamicsBoxComponent(CustomLookAndFeel& laf, juce::Font f,
                                           juce::AudioProcessorValueTreeState& parameters, int index, bool standalone)
    : isStandalone(standalone), lookAndFeel(laf), font(std::move(f))
{
    setName(CustomLookAndFeel::shaperPanelName);

    enableToggle = std::make_unique<juce::ToggleButton>();
    enableToggle->setClickingTogglesState(true);
    enableToggle->setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(*enableToggle);

    // Appends the stem index to the base name, so index 2 gives "dynamicsAttack2".
    const auto id = [index](const char* base) { return juce::String(base) + juce::String(index); };
    using SA = juce::AudioProcessorValueTreeState::SliderAttachment;
    // The attachments come before initializeFader because creating them loads the parameter values
    // into the sliders. The getValue() calls below would otherwise read the sliders' initial
    // values, and the labels would start out wrong.
    attackAttachment = std::make_unique<SA>(parameters, id("dynamicsAttack"), attackSlider);
    sustainAttachment = std::make_unique<SA>(parameters, id("dynamicsSustain"), sustainSlider);
    enableAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        parameters, id("dynamicsEnable"), *enableToggle);

    enableLabel.setText("Enable", juce::dontSendNotification);
    enableLabel.setFont(font.withHeight(15.0f));
    enableLabel.setJustificationType(juce::Justification::centredLeft);
    enableLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(enableLabel);

    initializeFader(attackSlider, attackLabel, "Attack", defaultAttack, (float) attackSlider.getValue());
    initializeFader(sustainSlider, sustainLabel, "Sustain", defaultSustain, (float) sustainSlider.getValue());
    attackSlider.absoluteDrag = true;
    sustainSlider.absoluteDrag = true;

    // The toggle has already flipped when this runs, so the state read here is the new one.
    // onEnabledChanged is told even when no processor is attached.
    enableToggle->onClick = [this] {
        const bool on = enableToggle->getToggleState();
        if (onEnabledChanged)
            onEnabledChanged(on);
        if (stemProcessor != nullptr)
            stemProcessor->setShaperEnabled(on);
    };

    // Calls resized() at once, so it comes after the controls have been set up. At this height the
    // scale is 1.
    setSize(300, baseHeight);
}

// The look-and-feel belongs to someone else, so the controls let go of it here. The attachments
// listen to the controls and have to go while those still exist.
DynamicsBoxComponent::~DynamicsBoxComponent()
{
    enableToggle->setLookAndFeel(nullptr);
    attackSlider.setLookAndFeel(nullptr);
    sustainSlider.setLookAndFeel(nullptr);
    enableAttachment.reset();
    sustainAttachment.reset();
    attackAttachment.reset();
}

// Inverse of displayValue: a parsed 25 gives (25 + 100) / 200 = 0.625, while 150 gives 1.25 and is
// clamped to 1.
double DynamicsBoxComponent::positionFor(const juce::String& typed)
{
    return juce::jlimit(0.0, 1.0, (ValueEntry::parse(typed) + 100.0) / 200.0);
}

void DynamicsBoxComponent::initializeFader(DoubleClickSlider& slider, EditableValueLabel& label,
                                           const juce::String& name, float defaultValue, float initialValue)
{
    label.setText(name + " " + juce::String(displayValue(initialValue), 1), juce::dontSendNotification);
    label.entryText = juce::String(displayValue(initialValue), 1);
    label.setFont(font.withHeight(15.0f));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(label);

    // Only moves the slider; the asynchronous notification then runs onValueChange, which updates
    // the label and the processor as a drag would.
    label.onValueEntered = [&slider](const juce::String& text) {
        slider.setValue(positionFor(text), juce::sendNotificationAsync);
    };

    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, 1.0);
    slider.defaultValue = defaultValue;
    slider.setLookAndFeel(&lookAndFeel);
    slider.setSliderSnapsToMousePosition(false);
    slider.setMouseDragSensitivity(500);
    addAndMakeVisible(slider);

    // Both faders share this setup, so the slider's address decides which processor setter its
    // callback uses.
    const bool isAttack = &slider == &attackSlider;
    slider.onValueChange = [this, &slider, &label, name, isAttack] {
        const float v = (float) slider.getValue();
        // The text is refreshed before the null check so that the label follows the fader without
        // a processor. A position of 0.5 reads "Attack 0.0".
        label.setText(name + " " + juce::String(displayValue(v), 1), juce::dontSendNotification);
        label.entryText = juce::String(displayValue(v), 1);
        if (stemProcessor == nullptr)
            return;
        if (isAttack)
            stemProcessor->setShaperAttack(v);
        else
            stemProcessor->setShaperSustain(v);
    };
}

void DynamicsBoxComponent::attachStemProcessor(StemProcessor* processor)
{
    // Null detaches the panel. The pointer has to be replaced or cleared before the processor is
    // destroyed, because the control callbacks keep using it.
    stemProcessor = processor;
    if (stemProcessor == nullptr)
        return;
    // Changes made while nothing was attached reached no processor, so the current state is pushed
    // in full.
    stemProcessor->setShaperEnabled(enableToggle->getToggleState());
    stemProcessor->setShaperAttack((float) attackSlider.getValue());
    stemProcessor->setShaperSustain((float) sustainSlider.getValue());
}

void DynamicsBoxComponent::paint(juce::Graphics& g)
{
    scale = (float) getHeight() / (float) baseHeight;
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colours::black);
    g.fillRoundedRectangle(bounds, 15.0f * scale);
    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(bounds, 15.0f * scale, scale);
    g.setColour(juce::Colour(0x66FFFFFF));
    g.drawLine(10.0f * scale, enableRowHeight, (float) getWidth() - 10.0f * scale, enableRowHeight, 1.0f);
}

void DynamicsBoxComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    // Scale follows the height alone; the width affects just the horizontal shares. At 300 by 130
    // the switch row is 31 high, and the switch is 31 by 18 at (15, 6).
    scale = (float) H / (float) baseHeight;
    const int e = (int) ((float) H * 0.24f);
    enableRowHeight = (float) e;

    const int left = (int) (0.05f * (float) W);
    const int switchH = (int) (0.59f * (float) e);
    const int cell = juce::jmin(W, e + left) - left;
    const int switchW = juce::jmin(e, juce::jmax(0, cell));
    enableToggle->setBounds(left + (cell - switchW) / 2, (e - switchH) / 2, switchW, switchH);

    enableLabel.setFont(font.withHeight(15.0f * scale));
    const int m = juce::jmin(W, e + left);
    const int t = (int) (0.02f * (float) W);
    const int u = (int) (5.0f * scale);
    enableLabel.setBounds(m + u + t, u, juce::jmax(0, W - m - 2 * u - t), juce::jmax(0, e - 2 * u));

    int y = e;
    for (auto [slider, label] :
         { std::pair<juce::Slider*, juce::Label*> { &attackSlider, &attackLabel }, { &sustainSlider, &sustainLabel } })
    {
        // The height left over caps each row, so a short panel shrinks the last rows instead of
        // overflowing. At 130 high the rows start at 31 and 76 and end at 121.
        const int rowH = juce::jmax(0, juce::jmin(H - y, (int) (45.0f * scale)));
        layoutFaderRow(*slider, *label, { 0, y, W, rowH }, font, scale, 0.59f, 2 * (int) (2.0f * scale));
        y += rowH;
    }
}
