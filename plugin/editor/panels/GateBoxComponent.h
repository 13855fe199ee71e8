#pragma once

#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/look/CustomLookAndFeel.h"
#include "editor/controls/DoubleClickSlider.h"
#include "editor/controls/EditableValueLabel.h"
#include "editor/panels/MeterPanel.h"

class StemProcessor;

// Floating panel of one stem's noise gate: switch, scrolling level meter with
// a draggable threshold line, and the Attack, Hold and Release faders.
class GateBoxComponent : public MeterPanel
{
public:
    GateBoxComponent(CustomLookAndFeel& lookAndFeel, juce::Font font, juce::AudioProcessorValueTreeState& parameters,
                     int stemIndex, bool isStandalone);
    ~GateBoxComponent() override;

    // Gives the panel its stem processor and copies the panel's values into it.
    void attachStemProcessor(StemProcessor* processor);

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDoubleClick(const juce::MouseEvent&) override;

    // Text of a release time: "1.5 S" from a second on, else "50.0ms".
    static juce::String releaseText(float ms);
    static float attackCoefficient(double sampleRate, double attackMs);
    static float releaseCoefficient(double sampleRate, double releaseMs);
    // Meter scale: 0 at -96.3 dB and below, 1 at 0 dB.
    static float normalise(float dB);

    // Sets the threshold as a drag does (parameter and stem processor follow).
    void setThreshold(float dB);
    juce::AlertWindow* showThresholdDialog();

    juce::ToggleButton& getEnableToggle() { return *enableToggle; }

    std::unique_ptr<juce::ToggleButton> enableToggle;
    bool isStandalone;
    int stemIndex = -1;
    juce::Label enableLabel;
    std::function<void(bool)> onEnabledChanged;
    EditableValueLabel attackLabel, holdLabel, releaseLabel;
    DoubleClickSlider attackSlider, holdSlider, releaseSlider;
    CustomLookAndFeel& lookAndFeel;
    juce::Font font;
    float thresholdLineY = 0.0f;
    float thresholdDb = -60.0f;
    StemProcessor* stemProcessor = nullptr;
    int separatorY[2] = { 0, 0 };
    const float layoutFractions[4] = { 0.15f, 0.48f, 0.12f, 0.07f };
    const int baseHeight = 300;
    const float defaultAttack = 0.0f, defaultHold = 0.0f, defaultRelease = 50.0f, defaultThreshold = -60.0f;
    juce::Slider thresholdSlider;
    juce::Rectangle<float> thresholdTextBounds;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> thresholdAttachment, attackAttachment,
        holdAttachment, releaseAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enableAttachment;
    const float labelFontHeight = 18.0f;

private:
    float levelLineY() const override { return thresholdLineY; }
    void levelLineDragged(float dB, float y) override;
    void initializeFader(DoubleClickSlider&, EditableValueLabel&, const juce::String& name, float maximum,
                         float defaultValue, const juce::String& unit, float initialValue);
    void initializeReleaseFader(float initialValue);
    void thresholdChanged();
    void updateLineY();
    void pushAttack();
    void pushRelease();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GateBoxComponent)
};
