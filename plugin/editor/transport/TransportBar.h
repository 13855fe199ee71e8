#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/controls/CustomDropdown.h"
#include "editor/controls/CustomProgressBar.h"
#include "editor/controls/TransportButton.h"
#include "editor/look/CustomLookAndFeel.h"

// The window's top row of controls: the mode selector ("Mode:" with its
// value, which opens the mode popup, and Reprocess), the transport button
// (record in a host, play in the standalone application), the job's progress
// bar, which cancels the job when clicked, and in the standalone application
// Load Audio and Export. The bar only takes clicks on its controls, so the
// waveform band under it stays reachable. The mode popup floats over the
// window the bar lies in.
class TransportBar : public juce::Component
{
public:
    TransportBar(bool standalone, CustomLookAndFeel& lookAndFeel, const juce::Font& font);
    ~TransportBar() override;

    // Places every control for a window this wide at the window's unit scale (width / 800).
    void layout(int windowWidth, float unitScale);

    // The mode the selector shows; Reprocess is offered when it differs
    // from the mode of the last separation.
    void showMode(const juce::String& mode);
    juce::String currentMode() const { return modeValueLabel.getText(); }
    void toggleModeDropdown();
    void hideModeDropdown();

    // The controls the settings page covers (mode row, transport, Load and Export).
    void setCoveredBySettings(bool covered, bool reprocessOffered);

    std::function<void()> onTransport, onCancel, onLoad, onExport, onReprocess;
    std::function<void(const juce::String&)> onModeChosen;

    const bool standalone;
    juce::Font font;
    double progressValue = 0.0;
    CustomProgressBar progressBar { progressValue };
    TransportButton transportButton;
    juce::TextButton loadButton { "Load Audio" };
    juce::TextButton exportButton { "Export" };
    juce::Label modeLabel, modeValueLabel;
    juce::TextButton reprocessButton { "Reprocess" };
    std::unique_ptr<CustomDropdown> modeDropdown;

private:
    struct ModeValueClicks : juce::MouseListener
    {
        explicit ModeValueClicks(TransportBar& b) : bar(b) {}
        void mouseUp(const juce::MouseEvent&) override { bar.toggleModeDropdown(); }
        TransportBar& bar;
    } modeValueClicks { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransportBar)
};
