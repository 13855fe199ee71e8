#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/look/CustomLookAndFeel.h"
#include "editor/controls/DoubleClickSlider.h"
#include "editor/controls/EditableValueLabel.h"
#include "editor/panels/FileBrowserWindow.h"
#include "editor/panels/MeterPanel.h"
#include "sampler/KestrovaVultPlugin.h"

class UserSettings;
class StemProcessor;

// Floating panel of the kick's or snare's drum replacement: switch, preset
// name with "Select", level meter with trigger marks and sensitivity line,
// Blend and room faders, MIDI output switch, channel and note.
class KestrovaBoxComponent : public MeterPanel
{
public:
    KestrovaBoxComponent(CustomLookAndFeel& lookAndFeel, juce::Font font,
                         std::function<juce::String()> getDefaultFolder, juce::AudioProcessorValueTreeState& parameters,
                         int stemIndex, bool isStandalone, UserSettings& userSettings);
    ~KestrovaBoxComponent() override;

    // Gives the panel its stem processor: the panel first takes the stored
    // room levels, then pushes its state, so nothing audible changes.
    void attachStemProcessor(StemProcessor* processor);

    // Shows the stem's preset name and rooms again (after a restored state);
    // pushes nothing.
    void refreshFromStemProcessor();

    void updateExtraSliders();
    void midiOutSwitchChanged();

    // Loads a chosen preset or sample (the browser's file-chosen action). The
    // file is read on a thread of its own and swapped in on the message
    // thread; the name shows "Loading ..." meanwhile.
    void loadChosenFile(const juce::File& file);
    bool isLoading() const { return loadingFile != juce::File(); }

    // Opens the sample browser, or brings the open one to the front.
    void openBrowser();
    void closeBrowser();

    void paint(juce::Graphics&) override;
    void resized() override;

    static float toLinear(float dB);
    static float toDb(float linear);
    // The browser's start folder when no folder was used yet.
    static juce::File fallbackSampleFolder();
    juce::File browserStartFolder() const;

    float roomDefaults[3] = { 1.0f, 1.0f, 1.0f };
    int roomCount = 0;
    juce::String roomNames[3];
    int roomIsDirect[3] = { 0, 0, 0 };
    juce::Slider sensitivitySlider;
    std::unique_ptr<juce::ToggleButton> enableToggle;
    UserSettings& userSettings;
    bool isStandalone;
    bool browserOpen = false;
    juce::Label enableLabel, sampleNameLabel;
    juce::TextButton selectButton { "Select" };
    EditableValueLabel blendLabel;
    DoubleClickSlider blendSlider;
    StemProcessor* stemProcessor = nullptr;
    CustomLookAndFeel& lookAndFeel;
    juce::Font font;
    std::function<void(bool)> onEnabledChanged;
    std::function<juce::String()> getDefaultFolder;
    const float defaultBlend = 1.0f;
    int separatorY[4] = { 0, 0, 0, 0 };
    float linearThreshold = 0.0f;
    float sensitivityDb = -60.0f;
    std::unique_ptr<EditableValueLabel> roomLabels[3];
    std::unique_ptr<DoubleClickSlider> roomSliders[3];
    std::vector<int> visibleRooms;
    float textHeight = 12.0f;
    std::unique_ptr<juce::ToggleButton> midiOutToggle;
    juce::Label midiOutLabel;
    juce::ComboBox noteCombo, channelCombo;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sensitivityAttachment, blendAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> enableAttachment, midiOutAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> noteAttachment, channelAttachment;
    std::unique_ptr<FileBrowserWindow> browserWindow;
    juce::File loadingFile, queuedFile;
    juce::ThreadPool loader { 1 };

private:
    float levelLineY() const override { return lineY(); }
    void levelLineDragged(float dB, float y) override;
    KestrovaVultPlugin* engine() const;
    void initializeFader(DoubleClickSlider&, EditableValueLabel&, const juce::String& name, float defaultValue,
                         float initialValue);
    void initializeRoomFader(int i);
    juce::String roomName(int i) const;
    void layoutFader(juce::Slider&, EditableValueLabel&, juce::Rectangle<int> row);
    void sensitivityChanged();
    float lineY() const;
    void showSampleName(const juce::String& path);
    void startLoad(const juce::File& file);
    void finishLoad(const juce::File& file, KestrovaVultPlugin::PreparedFile& prepared, bool staged);
    void showLoading(const juce::File& file);
    void showLoadFailure();
    void showLoadedFile(const juce::File& file);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KestrovaBoxComponent)
};
