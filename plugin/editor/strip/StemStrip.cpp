/*
 * Builds one stem's column of controls, binds them to the plug-in's parameters and keeps them in
 * step with the stem's processing chain. The constructor makes each panel before the button that
 * opens it, because the button's click handler captures the panel's address. layout() stores the
 * scales and sets the strip's bounds in its parent; placePanels() reads both to put the open
 * panels under their buttons, so it has to run after layout(). Levels arrive through showLevel()
 * and decayLevel(), which change fields of the knob and repaint it.
 */
#include "editor/strip/StemStrip.h"

#include "processor/StemProcessor.h"

namespace
{
// The index is appended as it stands: "gain" and 2 give "gain2". The result has to match a
// parameter ID in the tree the attachments are given.
juce::String stemId(const char* base, int i)
{
    return juce::String(base) + juce::String(i);
}

// Changes only how the button is drawn, not its toggle state, and sends no notification. A null
// button is ignored.
template <typename Button>
void light(Button* button, bool on)
{
    if (button == nullptr)
        return;
    button->active = on;
    button->repaint();
}
} // namespace

StemStrip::StemStrip(int stemIndex, Setup setup) : index(stemIndex), stem(setup.stem), font(setup.font)
{
    // Clicks between the controls reach the window (it closes open panels).
    setInterceptsMouseClicks(false, true);
    // Its controls take their text size from the window, as they would as its children.
    getProperties().set(CustomLookAndFeel::controlGroupProperty, true);
    auto& params = setup.parameters;
    const int i = index;

    addAndMakeVisible(gainKnob);
    // Starting values only: the attachment made below gives the knob the parameter's own range and
    // current value.
    gainKnob.setRange(0.0, 2.0);
    gainKnob.setValue(1.0, juce::dontSendNotification);
    gainKnob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    gainKnob.knobMode = setup.knobMode;
    gainKnob.setSliderStyle(CustomKnob::styleForMode(gainKnob.knobMode));
    // Playback reads the gain parameter in both wrappers, so the knob is
    // attached in both; the standalone's export reads the stored gains too.
    gainAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(params, stemId("gain", i), gainKnob);
    // Assigned after the attachment, so the attachment's first sync of the knob does not run it.
    // onGainChanged is tested at each call because it can only be set once the strip exists.
    if (setup.standalone)
        gainKnob.onValueChange = [this] {
            if (onGainChanged)
                onGainChanged((float) gainKnob.getValue());
        };

    for (auto* b : { &muteButton, &soloButton })
    {
        // A click has to flip the state, since that state is what the attachment writes to the
        // parameter. The flip comes before onClick, so the handlers below pass on the new state.
        b->setClickingTogglesState(true);
        addAndMakeVisible(*b);
    }
    muteAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(params, stemId("mute", i), muteButton);
    soloAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(params, stemId("solo", i), soloButton);
    if (setup.standalone)
    {
        muteButton.onClick = [this] {
            if (onMuteChanged)
                onMuteChanged(muteButton.getToggleState());
        };
        soloButton.onClick = [this] {
            if (onSoloChanged)
                onSoloChanged(soloButton.getToggleState());
        };
    }

    label.setJustificationType(juce::Justification::centred);
    label.setFont(font.withHeight(30.0f));
    addAndMakeVisible(label);

    // Captures the panel's address by value, so the panel must exist when this is called.
    // onPanelButton is looked up at the click and may be assigned later.
    const auto opens = [this](juce::Component* panel) {
        return [this, panel] {
            if (onPanelButton)
                onPanelButton(panel);
        };
    };

    gateBox = std::make_unique<GateBoxComponent>(setup.panelLookAndFeel, font, params, i, setup.standalone);
    gateButton = std::make_unique<GateButton>("GateButton", opens(gateBox.get()), font);
    addAndMakeVisible(*gateButton);
    gateBox->attachStemProcessor(stem);
    // The panel reports its switch here, so the button shows the state even while the panel is
    // closed.
    gateBox->onEnabledChanged = [this](bool on) { light(gateButton.get(), on); };

    dynamicsBox = std::make_unique<DynamicsBoxComponent>(setup.panelLookAndFeel, font, params, i, setup.standalone);
    dynamicsButton = std::make_unique<DynamicsButton>("DynamicsButton", opens(dynamicsBox.get()), font);
    addAndMakeVisible(*dynamicsButton);
    dynamicsBox->attachStemProcessor(stem);
    dynamicsBox->onEnabledChanged = [this](bool on) { light(dynamicsButton.get(), on); };

    // Only indices 0 and 1 get this panel and its button. On the other stems both pointers stay
    // null, which is why later code tests them before use.
    if (i < 2)
    {
        kestrovaBox =
            std::make_unique<KestrovaBoxComponent>(setup.panelLookAndFeel, font, setup.defaultReplacementFolder, params,
                                                   i, setup.standalone, setup.userSettings);
        kestrovaButton = std::make_unique<KestrovaButton>("KestrovaButton", opens(kestrovaBox.get()));
        kestrovaButton->icon = setup.replacementIcon;
        addAndMakeVisible(*kestrovaButton);
        kestrovaBox->attachStemProcessor(stem);
        kestrovaBox->onEnabledChanged = [this](bool on) { light(kestrovaButton.get(), on); };
    }
}

StemStrip::~StemStrip()
{
    if (kestrovaBox != nullptr)
        kestrovaBox->closeBrowser();
    // The attachments listen to the knob and the switches, so they go while those still exist.
    gainAttachment.reset();
    muteAttachment.reset();
    soloAttachment.reset();
    // The panels go before the buttons, because their onEnabledChanged handlers reach into them. A
    // destroyed component leaves its parent by itself, so the window needs no call.
    kestrovaBox.reset();
    gateBox.reset();
    dynamicsBox.reset();
}

// The window becomes the parent but not the owner: the strip's unique_ptrs still delete the
// panels.
void StemStrip::addPanelsTo(juce::Component& window)
{
    for (auto* panel : getPanels())
        if (panel != nullptr)
            window.addChildComponent(*panel);
}

std::array<juce::Component*, 3> StemStrip::getPanels() const
{
    return { gateBox.get(), dynamicsBox.get(), kestrovaBox.get() };
}

void StemStrip::closePanels()
{
    for (auto* panel : getPanels())
        if (panel != nullptr)
            panel->setVisible(false);
}

bool StemStrip::panelContains(juce::Point<int> point) const
{
    for (auto* panel : getPanels())
        if (panel != nullptr && panel->isVisible() && panel->getBounds().contains(point))
            return true;
    return false;
}

// Covers the strip's own controls only; an open panel is neither closed nor disabled. The list's
// type is spelled out because the pointers are of different classes.
void StemStrip::setControlsEnabled(bool enabled)
{
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &gainKnob, &muteButton, &soloButton, gateButton.get(), dynamicsButton.get(), kestrovaButton.get() })
        if (c != nullptr)
            c->setEnabled(enabled);
}

void StemStrip::setTitle(const juce::String& title, juce::Colour colour)
{
    label.setText(title, juce::dontSendNotification);
    label.setColour(juce::Label::textColourId, colour);
}

// The mode is stored on every call, while the slider style is set only when it differs, so
// repeating a mode restyles nothing.
void StemStrip::setKnobMode(int mode)
{
    gainKnob.knobMode = mode;
    const auto style = CustomKnob::styleForMode(mode);
    if (gainKnob.getSliderStyle() != style)
        gainKnob.setSliderStyle(style);
}

void StemStrip::showStemProcessorState()
{
    if (stem == nullptr)
        return;
    light(gateButton.get(), stem->gateEnabled.load());
    light(dynamicsButton.get(), stem->shaperEnabled.load());
    // No notification: the state comes from the stem and must not go back to it as if the user had
    // clicked.
    gateBox->getEnableToggle().setToggleState(stem->gateEnabled.load(), juce::dontSendNotification);
    if (kestrovaBox != nullptr)
    {
        light(kestrovaButton.get(), stem->kestrovaEnabled.load());
        // A restored state may have brought another preset and rooms.
        kestrovaBox->refreshFromStemProcessor();
    }
}

void StemStrip::showLevel(float v)
{
    auto& knob = gainKnob;
    // Two thresholds keep the meter from flickering. If it opens at 0.1 and closes at 0.05, say, a
    // level of 0.07 leaves it as it was.
    if (v >= knob.meterOpenThreshold)
        knob.meterOpen = true;
    else if (v <= knob.meterCloseThreshold)
        knob.meterOpen = false;
    // Only a peak above the shown level makes the ring jump. A lower or equal one, or a closed
    // meter, takes one decay step, never below 0: with a level of 0.5 and a decay of 0.02, a peak
    // of 0.3 shows 0.48.
    if (!knob.meterOpen || v <= knob.level)
        knob.level = juce::jmax(0.0f, knob.level - knob.levelDecay);
    else
        knob.level = v;
    knob.repaint();
}

// Leaves meterOpen alone, so the next showLevel() goes on from the last open or closed state.
void StemStrip::decayLevel()
{
    gainKnob.level = juce::jmax(0.0f, gainKnob.level - gainKnob.levelDecay);
    gainKnob.repaint();
}

void StemStrip::layout(const Layout& l)
{
    // Kept for later calls: placePanels() sizes the panels with unitScale, and paint() sizes the
    // dot with windowScale.
    unitScale = l.unitScale;
    windowScale = l.windowScale;
    const float H = l.unitScale;
    // Cuts off to whole pixels: at a scale of 1.5, 35 units become 52 pixels.
    auto sc = [H](float v) { return (int) (v * H); };
    const int V = l.muteX, S = l.soloX, M = l.knobRow, column = l.column, b = l.buttonWidth;

    // The same rectangles the window would give each control, then moved into the strip.
    const juce::Rectangle<int> knob(sc((float) (V - 8)), sc((float) (M + 10)), sc((float) column), sc((float) column));
    const juce::Rectangle<int> mute(sc((float) V), sc((float) (M - 41)), sc(35), sc(35));
    const juce::Rectangle<int> solo(sc((float) S), sc((float) (M - 41)), sc(35), sc(35));
    const juce::Rectangle<int> title(sc((float) (V - 8)), sc((float) (M + 115)), sc((float) column), sc(30));
    const juce::Rectangle<int> dynamics(sc((float) V), sc((float) (M - 87)), sc((float) b), sc(35));
    const juce::Rectangle<int> gate(sc((float) V), sc((float) (M - 135)), sc((float) b), sc(35));
    const juce::Rectangle<int> replacement(sc((float) V), sc((float) (M - 183)), sc((float) b), sc(35));

    // The strip is just large enough for its controls. At scale 1 it runs from knobRow - 135 to
    // knobRow + 145, or from knobRow - 183 when there is a replacement button.
    auto area = knob.getUnion(mute).getUnion(solo).getUnion(title).getUnion(dynamics).getUnion(gate);
    if (kestrovaButton != nullptr)
        area = area.getUnion(replacement);
    setBounds(area);
    const auto origin = area.getPosition();

    // Children are placed relative to the strip, so its corner is subtracted: at scale 1 with
    // muteX 100 and solo to its right, the strip starts at 92 and mute lands at 8.
    gainKnob.setBounds(knob - origin);
    muteButton.setBounds(mute - origin);
    soloButton.setBounds(solo - origin);
    // Under the knob, and clear of the settings button in the corner.
    label.setFont(font.withHeight(28.0f * H));
    label.setBorderSize(juce::BorderSize<int>(0, 5, 0, 5));
    label.setBounds(title - origin);
    dynamicsButton->setBounds(dynamics - origin);
    gateButton->setBounds(gate - origin);
    if (kestrovaButton != nullptr)
        kestrovaButton->setBounds(replacement - origin);
}

void StemStrip::placePanels(int windowWidth)
{
    const float H = unitScale;
    auto sc = [H](float v) { return (int) (v * H); };
    const int P = sc(189.0f);
    // Button bounds are relative to the strip, but the panels are the window's children, so the
    // strip's position is added.
    const auto inWindow = [this](const juce::Component& c) { return c.getBounds() + getPosition(); };
    const auto gate = inWindow(*gateButton);
    // Centres the panel on the gate button, then keeps it 10 pixels from the window's edges. At
    // scale 1 in an 800-wide window, a gate button at 700 gives 650, cut to 601; one at 20 gives
    // -30, raised to 10.
    const int unclamped = gate.getX() + gate.getWidth() / 2 - P / 2;
    int x = juce::jmin(unclamped, windowWidth - P - 10);
    if (unclamped < 10)
        x = 10;
    const int gap = sc(5);
    // Hidden panels keep their old bounds, so a panel has to be made visible before this call to
    // be placed.
    if (kestrovaBox != nullptr && kestrovaBox->isVisible())
        kestrovaBox->setBounds(x, inWindow(*kestrovaButton).getBottom() + gap, P, sc(290));
    if (dynamicsBox->isVisible())
        dynamicsBox->setBounds(x, inWindow(*dynamicsButton).getBottom() + gap, P, sc(150));
    if (gateBox->isVisible())
        gateBox->setBounds(x, gate.getBottom() + gap, P, sc(240));
}

void StemStrip::paint(juce::Graphics& g)
{
    // The dot over the knob marks its top.
    const float R = windowScale;
    const float d = 5.0f * R;
    // The cast picks the overload that takes 0 to 255; a plain int would be ambiguous with the
    // float one. 0x99 is 60 percent opaque.
    g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x99));
    // Half the diameter is taken off to centre the dot on the knob's middle. At a window scale of
    // 1 its top is 3.5 pixels above the knob's.
    g.fillEllipse((float) gainKnob.getX() + (float) gainKnob.getWidth() * 0.5f - 2.5f * R,
                  (float) gainKnob.getY() - 2.5f * R + 15.0f - 16.0f * R, d, d);
}
