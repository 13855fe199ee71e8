#pragma once

#include <array>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/controls/CustomKnob.h"
#include "editor/controls/CustomToggleButton.h"
#include "editor/controls/StripButtons.h"
#include "editor/look/CustomLookAndFeel.h"
#include "editor/panels/DynamicsBoxComponent.h"
#include "editor/panels/GateBoxComponent.h"
#include "editor/panels/KestrovaBoxComponent.h"

class UserSettings;
class StemProcessor;

// One stem's column of the window: the gain knob with its level ring, mute
// and solo, the stem's name, and the buttons of its gate, shaper and (kick and
// snare) replacement panels. The strip owns the panels; they float over the
// whole window, so the window shows them as its own children
// (addPanelsTo) and the strip places them under their buttons.
//
// The strip only takes clicks on its controls; the window behind it gets the rest.
class StemStrip : public juce::Component
{
public:
    struct Setup
    {
        juce::AudioProcessorValueTreeState& parameters;
        CustomLookAndFeel& panelLookAndFeel;
        juce::Font font;
        bool standalone = false;
        int knobMode = 2;
        juce::Image replacementIcon;
        // The folder the replacement browser opens first.
        std::function<juce::String()> defaultReplacementFolder;
        // The replacement panel's browser remembers its folder there.
        UserSettings& userSettings;
        // The stem's chain, or null when the stem has none.
        StemProcessor* stem = nullptr;
    };

    // Positions in base units (the window is 800 wide) and the window's scales.
    struct Layout
    {
        float unitScale = 1.0f;   // window width / 800
        float windowScale = 1.0f; // min(width / 800, height / 600)
        int muteX = 0, soloX = 0; // left edges of mute and solo; the column starts at muteX
        int knobRow = 0;          // the row the strip hangs on
        int column = 105;         // knob width
        int buttonWidth = 89;
    };

    StemStrip(int stemIndex, Setup setup);
    ~StemStrip() override;

    // Adds the panels, hidden, to the window they float over.
    void addPanelsTo(juce::Component& window);
    // The gate, shaper and replacement panels (the last null on stems 2 to 6).
    std::array<juce::Component*, 3> getPanels() const;
    void closePanels();
    // True when a shown panel covers the point (in the panels' parent's space).
    bool panelContains(juce::Point<int> point) const;

    void setControlsEnabled(bool enabled);
    void setTitle(const juce::String& title, juce::Colour colour);
    void setKnobMode(int mode);
    // The stem chain's switches and the replacement panel's preset, as they stand now.
    void showStemProcessorState();

    // Level ring: a new peak while playing, a decay step while stopped.
    void showLevel(float level);
    void decayLevel();

    void layout(const Layout&);
    // Places the shown panels under their buttons, inside a window this wide.
    void placePanels(int windowWidth);

    void paint(juce::Graphics&) override;

    // Opens or closes a panel: the window closes every other one first.
    std::function<void(juce::Component* panel)> onPanelButton;
    // Standalone: the knob and switches also go straight to the playback's values.
    std::function<void(float)> onGainChanged;
    std::function<void(bool)> onMuteChanged, onSoloChanged;

    const int index;
    StemProcessor* const stem;
    juce::Font font;
    CustomKnob gainKnob;
    CustomToggleButton muteButton { "M", font };
    CustomToggleButton soloButton { "S", font };
    juce::Label label;
    std::unique_ptr<GateButton> gateButton;
    std::unique_ptr<DynamicsButton> dynamicsButton;
    std::unique_ptr<KestrovaButton> kestrovaButton;
    std::unique_ptr<GateBoxComponent> gateBox;
    std::unique_ptr<DynamicsBoxComponent> dynamicsBox;
    std::unique_ptr<KestrovaBoxComponent> kestrovaBox;

private:
    float windowScale = 1.0f;
    float unitScale = 1.0f;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment, soloAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StemStrip)
};
