/*
 * Shows one stem's noise gate and edits its settings. Each control is tied to a host parameter
 * through an attachment, and its change callback passes the value on to the stem processor when
 * one is attached. A new threshold from the drag, the dialog, the double click or the parameter
 * ends in thresholdChanged(), which moves the line and repaints. resized() fills scale and
 * meterArea, which painting, the line position and the mouse handling then read. The stem
 * processor is a bare pointer that may be null; attachStemProcessor() sets it and brings it in
 * step with the controls.
 */
#include "editor/panels/GateBoxComponent.h"

#include "editor/controls/ValueEntry.h"
#include "editor/panels/FaderRowLayout.h"
#include "processor/StemProcessor.h"

namespace
{
// The value is rounded to one decimal: 12.34 with the unit "ms" reads "Attack 12.3ms".
juce::String faderText(const juce::String& name, float value, const juce::String& unit)
{
    return name + " " + juce::String(value, 1) + unit;
}
} // namespace

// Levels above 0 dB count as 0, so the result stays between 0 and 1. With the floor near -96.3 dB,
// -60 dB gives 36.3 / 96.3, about 0.38 of the meter height.
float GateBoxComponent::normalise(float dB)
{
    if (dB < floorDb)
        return 0.0f;
    return (juce::jmin(dB, 0.0f) - floorDb) / -floorDb;
}

// One-pole smoothing step per sample: sr * ms * 0.001 is the time constant in samples. 10 ms at
// 48000 Hz is 480 samples, so the result is 1 - exp(-1/480), about 0.0021. A zero time or an unset
// sample rate would divide by zero; it returns 1 instead, a full step at once.
float GateBoxComponent::attackCoefficient(double sr, double ms)
{
    return (ms > 0.0 && sr > 0.0) ? (float) (1.0 - std::exp(-1.0 / (sr * ms * 0.001))) : 1.0f;
}

// The counterpart of the attack value: the share kept from one sample to the next, not the share
// added. 10 ms at 48000 Hz gives exp(-1/480), about 0.998. A zero time or sample rate keeps
// nothing and returns 0.
float GateBoxComponent::releaseCoefficient(double sr, double ms)
{
    return (ms > 0.0 && sr > 0.0) ? (float) std::exp(-1.0 / (sr * ms * 0.001)) : 0.0f;
}

juce::String GateBoxComponent::releaseText(float ms)
{
    // The unit is chosen before rounding, so 999.96 still takes the lower branch and reads
    // "1000.0ms", while 1000 reads "1.0 S".
    if (ms >= 1000.0f)
        return juce::String(ms / 1000.0f, 1) + " S";
    return juce::String(ms, 1) + "ms";
}

GateBoxComponent::GateBoxComponent(CustomLookAndFeel& laf, juce::Font f, juce::AudioProcessorValueTreeState& parameters,
                                   int index, bool standalone)
    : isStandalone(standalone), stemIndex(index), lookAndFeel(laf), font(std::move(f))
{
    enableToggle = std::make_unique<juce::ToggleButton>();
    enableToggle->setClickingTogglesState(true);
    enableToggle->setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(*enableToggle);

    thresholdSlider.setSliderStyle(juce::Slider::LinearBar);
    thresholdSlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    thresholdSlider.setRange(floorDb, 0.0);
    // Added without being shown: this slider only holds the threshold value and links it to the
    // parameter, while the user works on the line drawn in the meter.
    addChildComponent(thresholdSlider);

    // Parameter IDs carry the stem index at the end: index 2 turns "gateThreshold" into
    // "gateThreshold2".
    const auto id = [index](const char* base) { return juce::String(base) + juce::String(index); };
    using SA = juce::AudioProcessorValueTreeState::SliderAttachment;
    // An attachment sets its control to the parameter's current value as soon as it is built. The
    // change callbacks are installed after this point, so the constructor has to read the starting
    // values back with getValue() further down.
    thresholdAttachment = std::make_unique<SA>(parameters, id("gateThreshold"), thresholdSlider);
    attackAttachment = std::make_unique<SA>(parameters, id("gateAttack"), attackSlider);
    holdAttachment = std::make_unique<SA>(parameters, id("gateHold"), holdSlider);
    releaseAttachment = std::make_unique<SA>(parameters, id("gateRelease"), releaseSlider);
    enableAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        parameters, id("gateEnable"), *enableToggle);

    thresholdSlider.onValueChange = [this] { thresholdChanged(); };

    enableLabel.setText("Enable", juce::dontSendNotification);
    enableLabel.setFont(font.withHeight(18.0f));
    enableLabel.setJustificationType(juce::Justification::centredLeft);
    enableLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible(enableLabel);

    initializeFader(attackSlider, attackLabel, "Attack", 100.0f, defaultAttack, "ms", (float) attackSlider.getValue());
    initializeFader(holdSlider, holdLabel, "Hold", 1000.0f, defaultHold, "ms", (float) holdSlider.getValue());
    initializeReleaseFader((float) releaseSlider.getValue());

    // The size change runs resized() right here, so the toggle, labels and sliders it places must
    // exist by now. It also gives meterArea and scale their first values.
    setSize(300, baseHeight);

    enableToggle->onClick = [this] {
        const bool on = enableToggle->getToggleState();
        if (onEnabledChanged)
            onEnabledChanged(on);
        if (stemProcessor != nullptr)
            stemProcessor->setGateEnabled(on);
    };

    // The attachment set the slider before onValueChange was installed, so the starting threshold
    // is fetched by hand. updateLineY() depends on the meterArea that setSize() has just produced.
    thresholdDb = (float) thresholdSlider.getValue();
    updateLineY();
    repaint();
}

GateBoxComponent::~GateBoxComponent()
{
    // The look and feel belongs to the caller, so the controls let go of it before they are
    // destroyed. The attachments are listeners on the controls and hold references to them, so
    // they go while the controls are still alive.
    enableToggle->setLookAndFeel(nullptr);
    attackSlider.setLookAndFeel(nullptr);
    holdSlider.setLookAndFeel(nullptr);
    releaseSlider.setLookAndFeel(nullptr);
    enableAttachment.reset();
    releaseAttachment.reset();
    holdAttachment.reset();
    attackAttachment.reset();
    thresholdAttachment.reset();
}

// Shared set-up for the Attack and Hold rows. The label gets its first text from initialValue,
// because the callback that refreshes it is installed last and does not run for the value already
// in the slider.
void GateBoxComponent::initializeFader(DoubleClickSlider& slider, EditableValueLabel& label, const juce::String& name,
                                       float maximum, float defaultValue, const juce::String& unit, float initialValue)
{
    label.setText(faderText(name, initialValue, unit), juce::dontSendNotification);
    label.entryText = ValueEntry::editText(initialValue, 1);
    label.setFont(font.withHeight(labelFontHeight));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setMinimumHorizontalScale(0.7f);
    addAndMakeVisible(label);

    label.onValueEntered = [&slider, maximum](const juce::String& text) {
        // Typed values are clamped to the fader's range: 250 entered for Attack becomes 100. The
        // slider then reports the change asynchronously, and its callback updates the label and
        // the stem processor.
        const double v = juce::jlimit(0.0, (double) maximum, ValueEntry::parse(text, ValueEntry::Unit::milliseconds));
        slider.setValue(v, juce::sendNotificationAsync);
    };

    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, maximum);
    slider.defaultValue = defaultValue;
    slider.setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(slider);

    // The row is recognised by its slider's address, once, at set-up. Any slider other than
    // attackSlider is treated as Hold in the callback, so a further row using this method would
    // need its own case.
    const bool isAttack = &slider == &attackSlider;
    slider.onValueChange = [this, &slider, &label, name, unit, isAttack] {
        const float v = (float) slider.getValue();
        label.setText(faderText(name, v, unit), juce::dontSendNotification);
        label.entryText = ValueEntry::editText(v, 1);
        if (stemProcessor == nullptr)
            return;
        if (isAttack)
            pushAttack();
        else
            stemProcessor->setGateHold(v);
    };
}

void GateBoxComponent::initializeReleaseFader(float initialValue)
{
    // Copied into the slider callback below, so the first text and later texts are made by the
    // same code. It captures only this and stays valid after the method returns.
    auto setTexts = [this](float v) {
        releaseLabel.setText("Release " + releaseText(v), juce::dontSendNotification);
        // The dialog offers the value in the unit the label shows.
        releaseLabel.entryText = v >= 1000.0f ? juce::String(v / 1000.0f, 1) + " s" : juce::String(v, 1) + " ms";
    };
    setTexts(initialValue);
    releaseLabel.setFont(font.withHeight(labelFontHeight));
    releaseLabel.setJustificationType(juce::Justification::centredLeft);
    releaseLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    releaseLabel.setMinimumHorizontalScale(0.7f);
    addAndMakeVisible(releaseLabel);

    releaseLabel.onValueEntered = [this](const juce::String& text) {
        const double v = juce::jlimit(0.0, 4000.0, ValueEntry::parse(text, ValueEntry::Unit::milliseconds));
        releaseSlider.setValue(v, juce::sendNotificationAsync);
    };

    releaseSlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    releaseSlider.setRange(0.0, 4000.0);
    releaseSlider.defaultValue = defaultRelease;
    releaseSlider.setLookAndFeel(&lookAndFeel);
    // A skew below 1 gives the lower end more travel. At half travel the value is 4000 *
    // 0.5^(1/0.3), about 400 ms instead of 2000.
    releaseSlider.setSkewFactor(0.3, false);
    addAndMakeVisible(releaseSlider);

    releaseSlider.onValueChange = [this, setTexts] {
        setTexts((float) releaseSlider.getValue());
        if (stemProcessor != nullptr)
            pushRelease();
    };
}

// The caller must have checked stemProcessor for null. The setter runs first because the
// coefficients are computed from the times the stem processor holds, not from the slider. Both
// coefficients are stored, so they match the sample rate in force at this moment.
void GateBoxComponent::pushAttack()
{
    stemProcessor->setGateAttack((float) attackSlider.getValue());
    stemProcessor->gateAttackCoeff.store(
        attackCoefficient(stemProcessor->sampleRate, stemProcessor->gateAttackMs.load()));
    stemProcessor->gateReleaseCoeff.store(
        releaseCoefficient(stemProcessor->sampleRate, stemProcessor->gateReleaseMs.load()));
}

// Same precondition and order as pushAttack(): the new time is handed over first, then both
// coefficients are computed from the stored times and the current sample rate.
void GateBoxComponent::pushRelease()
{
    stemProcessor->setGateRelease((float) releaseSlider.getValue());
    stemProcessor->gateAttackCoeff.store(
        attackCoefficient(stemProcessor->sampleRate, stemProcessor->gateAttackMs.load()));
    stemProcessor->gateReleaseCoeff.store(
        releaseCoefficient(stemProcessor->sampleRate, stemProcessor->gateReleaseMs.load()));
}

// Passing null detaches the panel, and the controls then change only their parameters. For a real
// processor the panel's values win over those it held. pushAttack() still works with the release
// time found there; pushRelease() comes last and stores both coefficients again.
void GateBoxComponent::attachStemProcessor(StemProcessor* processor)
{
    stemProcessor = processor;
    if (stemProcessor == nullptr)
        return;
    stemProcessor->setGateEnabled(enableToggle->getToggleState());
    stemProcessor->setGateThreshold((float) thresholdSlider.getValue());
    pushAttack();
    stemProcessor->setGateHold((float) holdSlider.getValue());
    pushRelease();
}

// Y grows downwards, so the level is subtracted from the bottom edge. At the base size the meter
// spans y 45 to 168, and -60 dB lands at 168 - 0.377 * 123, about 121.6. Call it after any change
// to thresholdDb or meterArea.
void GateBoxComponent::updateLineY()
{
    thresholdLineY =
        (float) (meterArea.getY() + meterArea.getHeight()) - normalise(thresholdDb) * (float) meterArea.getHeight();
}

void GateBoxComponent::thresholdChanged()
{
    thresholdDb = (float) thresholdSlider.getValue();
    updateLineY();
    if (stemProcessor != nullptr)
        stemProcessor->setGateThreshold(thresholdDb);
    repaint();
}

// The synchronous notification reaches thresholdChanged() before this method returns, and that
// passes the value to the stem processor. A slider already at this value sends nothing, so the
// field, the line and the repaint are also handled here.
void GateBoxComponent::setThreshold(float dB)
{
    thresholdDb = juce::jlimit(floorDb, 0.0f, dB);
    updateLineY();
    thresholdSlider.setValue(thresholdDb, juce::sendNotificationSync);
    repaint();
}

void GateBoxComponent::paint(juce::Graphics& g)
{
    const float s = scale;
    const float w = (float) getWidth();
    paintFrame(g, separatorY, (int) std::size(separatorY));

    const int x0 = meterArea.getX(), y0 = meterArea.getY(), mw = meterArea.getWidth(), mh = meterArea.getHeight();
    if (stemProcessor != nullptr && mw > 0)
    {
        const auto& peaks = stemProcessor->gatePeaks;
        const auto& gains = stemProcessor->gateGains;
        const int n = peaks.size();
        // Read once, so that all columns of this paint share one starting point even if the index
        // moves on meanwhile.
        const int writeIndex = stemProcessor->gateDisplayIndex.load();
        if (n > 0)
        {
            const float step = (float) n / (float) mw;
            for (int i = 0; i < mw; ++i)
            {
                // The whole ring is squeezed or stretched over the meter width, starting at
                // writeIndex and wrapping at n. With 560 entries and 280 columns the step is 2, so
                // column 10 shows the entry 20 places after writeIndex and every second entry is
                // skipped.
                const int j = ((int) ((float) i * step) + writeIndex) % n;
                const float v = juce::jmin(peaks[j], 1.0f);
                // The small offset keeps log10 away from zero: silence gives about -180 dB, which
                // the floor then catches. A peak of 0.5 is about -6 dB and fills some 94 percent
                // of the height.
                const float d = juce::jmax(20.0f * std::log10(v + 1e-9f), floorDb);
                const int bar = (int) ((d - floorDb) / -floorDb * (float) mh);
                // The gate's gain picks the colour: 1 draws green, 0 draws red, and values between
                // them are mixed.
                g.setColour(
                    juce::Colours::red.interpolatedWith(juce::Colours::green, juce::jlimit(0.0f, 1.0f, gains[j])));
                g.drawLine((float) (x0 + i), (float) (y0 + mh), (float) (x0 + i), (float) (y0 + mh - bar));
            }
        }
    }

    // Threshold line with a handle pointing left at its right end.
    const float lineY = thresholdLineY;
    const float t = 0.03f * w;
    g.setColour(juce::Colours::white);
    g.drawLine((float) x0, lineY, (float) (x0 + mw) - t, lineY, s);
    juce::Path handle;
    handle.addTriangle((float) (x0 + mw) - t, lineY, (float) (x0 + mw), lineY - t / 2.0f, (float) (x0 + mw),
                       lineY + t / 2.0f);
    g.strokePath(handle, juce::PathStrokeType(s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    const auto text = "Threshold: " + juce::String(thresholdDb, 1) + " dB";
    const auto f = font.withHeight(16.0f * s);
    g.setFont(f);
    const int tw = f.getStringWidth(text);
    const float th = f.getHeight();
    const float tx = (float) x0 + (float) (mw - tw) * 0.5f;
    const float ty = lineY + 2.0f * s;
    const int ix = (int) tx, iy = (int) ty;
    g.setColour(juce::Colours::black);
    // Eight black copies, each shifted by one pixel, form an outline that keeps the text readable
    // over the bars. The white text must come last, or the copies would cover it.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (dx != 0 || dy != 0)
                g.drawText(text, ix + dx, iy + dy, tw, (int) th, juce::Justification::centred, true);
    g.setColour(juce::Colours::white);
    g.drawText(text, ix, iy, tw, (int) th, juce::Justification::centred, true);
    // Kept for mouseDoubleClick(), so the clickable area is the text as last painted.
    thresholdTextBounds = { tx, ty, (float) tw, th };
}

void GateBoxComponent::resized()
{
    const int W = getWidth(), H = getHeight();
    // Only the height sets the scale. Widths and side margins mostly follow the panel width, while
    // the toggle follows the height of the top row.
    scale = (float) H / (float) baseHeight;
    const float s = scale;

    const int m = juce::jmin(H, (int) (layoutFractions[0] * (float) H));
    separatorY[0] = m;

    const int sw = (int) (1.1f * (float) m), sh = (int) (0.62f * (float) m);
    const int d = (int) (0.05f * (float) W);
    const int c = juce::jmin(W, sw + d);
    const int a = (int) (0.35f * (float) m);
    const int cellW = juce::jmax(0, c - d), cellH = juce::jmax(0, juce::jmax(0, m - a) - a);
    // The cell can be smaller than the toggle, which makes the offset negative and keeps it
    // centred. At base size the cell is 15 high and the toggle 27, so it moves up by 6 and starts
    // at y 9.
    enableToggle->setBounds(d + (cellW - sw) / 2, a + (cellH - sh) / 2, sw, sh);

    enableLabel.setFont(font.withHeight(18.0f * s));
    const int e = (int) (0.02f * (float) W);
    enableLabel.setBounds(c + e + 5, 5, juce::jmax(0, juce::jmax(0, W - c - 10) - e), juce::jmax(0, m - 10));

    const int b = juce::jmin(H - m, (int) (layoutFractions[1] * (float) H));
    const int gap = juce::jmin(b, (int) (layoutFractions[3] * (float) H));
    const int p = (int) (10.0f * s);
    // The gap is taken off the bottom of the meter, while the separator stays at m + b. At 300 by
    // 300 this gives a meter 123 high from y 45, and the separator at 189.
    meterArea = { p, m, juce::jmax(0, W - 2 * p), juce::jmax(0, b - gap) };
    separatorY[1] = m + b;
    updateLineY();

    int y = m + b;
    for (auto [slider, label] : { std::pair<juce::Slider*, juce::Label*> { &attackSlider, &attackLabel },
                                  { &holdSlider, &holdLabel },
                                  { &releaseSlider, &releaseLabel } })
    {
        // Rows are cut to the space that is left, so on a very small panel the last ones shrink to
        // zero instead of getting a negative height.
        const int rowH = juce::jmax(0, juce::jmin((int) (layoutFractions[2] * (float) H), H - y));
        layoutFaderRow(*slider, *label, { 0, y, W, rowH }, font, scale, 0.6f, (int) (5.0f * scale));
        y += rowH;
    }
}

void GateBoxComponent::levelLineDragged(float dB, float y)
{
    setThreshold(dB);
    // setThreshold() has placed the line from the dB value. The pointer's own y replaces it, so
    // the line stays where the drag put it until the next threshold change or resize.
    thresholdLineY = y;
}

void GateBoxComponent::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!meterArea.contains(e.position.toInt()))
        return;
    // The reset band covers 2 percent of the panel height on both sides of the line, 6 pixels at
    // base size, across the whole meter. It is tested before the text, which starts 2 pixels below
    // the line, so the text's top edge resets instead of opening the dialog.
    if (std::abs(e.position.y - thresholdLineY) <= 0.02f * (float) getHeight())
    {
        setThreshold(defaultThreshold);
        return;
    }
    if (thresholdTextBounds.contains(e.position))
        showThresholdDialog();
}

// Returns at once; the answer arrives in the modal callback. The returned pointer is valid only
// until the dialog is dismissed, because the callback deletes the window.
juce::AlertWindow* GateBoxComponent::showThresholdDialog()
{
    auto* window = new juce::AlertWindow("Enter New Threshold Value",
                                         "Enter new threshold value (in dB):", juce::MessageBoxIconType::QuestionIcon);
    window->addTextEditor("Threshold", juce::String(thresholdDb, 1));
    window->addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    juce::Component::SafePointer<GateBoxComponent> self(this);
    window->enterModalState(true, juce::ModalCallbackFunction::create([self, window](int result) {
                                // Ownership is taken before the early return, so the window is
                                // also freed on Cancel or when the panel has gone. This is why
                                // enterModalState() is told not to delete it: two owners would
                                // delete it twice.
                                std::unique_ptr<juce::AlertWindow> owned(window);
                                if (result != 1 || self == nullptr)
                                    return;
                                juce::String text;
                                if (auto* editor = owned->getTextEditor("Threshold"))
                                    text = editor->getText();
                                self->setThreshold((float) ValueEntry::parse(text));
                            }),
                            false);
    return window;
}
