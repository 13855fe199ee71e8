#pragma once

#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/look/CustomLookAndFeel.h"
#include "editor/controls/DoubleClickSlider.h"
#include "editor/controls/EditableValueLabel.h"

class StemProcessor;

// Floating panel of one stem's transient shaper: switch, Attack and Sustain.
class DynamicsBoxComponent : public juce::Component
{
public:
    DynamicsBoxComponent(CustomLookAndFeel& lookAndFeel, juce::Font font,
                         juce::AudioProcessorValueTreeState& parameters, int stemIndex, bool isStandalone);
    ~DynamicsBoxComponent() override;

    // Gives the panel its stem processor and copies the switch and both faders into it.
    void attachStemProcessor(StemProcessor* processor);

    void paint(juce::Graphics&) override;
    void resized() override;

    // Shown value of a fader position: 0..1 as -100..100.
    static float displayValue(float v) { return v * 200.0f - 100.0f; }
    // Fader position of a typed value, clamped.
    static double positionFor(const juce::String& typed);

    StemProcessor* stemProcessor = nullptr;
    std::unique_ptr<juce::ToggleButton> enableToggle;
    float enableRowHeight = 0.0f;
    bool isStandalone;
    juce::Label enableLabel;
    std::function<void(bool)> onEnabledChanged;
    EditableValueLabel attackLabel, sustainLabel;
    DoubleClickSlider attackSlider, sustainSlider;
    CustomLookAndFeel& lookAndFeel;
    juce::Font font;
    const float defaultAttack = 0.5f, defaultSustain = 0.5f;
    const int baseHeight = 130;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attackAttachment, sustainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enableAttachment;
    float scale = 1.0f;

private:
    void initializeFader(DoubleClickSlider&, EditableValueLabel&, const juce::String& name, float defaultValue,
                         float initialValue);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DynamicsBoxComponent)
};
