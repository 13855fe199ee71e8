#pragma once

#include <array>
#include <atomic>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/EditorDialogs.h"
#include "editor/EditorJobView.h"
#include "editor/look/CustomLookAndFeel.h"
#include "editor/settings/SettingsComponent.h"
#include "editor/settings/UpdateChecker.h"
#include "editor/strip/StemStrip.h"
#include "editor/transport/RecordTransport.h"
#include "editor/transport/TransportBar.h"
#include "editor/waveform/WaveformPanel.h"
#include "jobclient/JobClient.h"
#include "jobclient/ProcessorJobTarget.h"

class PexoraAudioProcessor;

// The plug-in window: logo, transport (record in a host, play in the
// standalone application) with the job's progress bar and the waveform view,
// the mode selector, the seven stem strips with their gate, shaper and
// replacement panels, and the settings page. It owns the separation job
// client, the update checker and every window it opens, and ends them all
// before it goes.
class PexoraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::FileDragAndDropTarget,
                                   private juce::Timer,
                                   private juce::ChangeListener
{
public:
    explicit PexoraAudioProcessorEditor(PexoraAudioProcessor& processor);
    ~PexoraAudioProcessorEditor() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    static constexpr int numStems = 7;

private:
    friend class PexoraAudioProcessorEditorTestPeer;

    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    // Controls and refresh.
    void enableControls(bool enabled);
    void applyEnableControls(bool enabled);
    void updateStemNames();
    void updateKnobLabels();
    void updateComponentVisibility();
    void updateUIFromProcessor();
    void closeAllBoxes();
    bool hasStemsToExport() const;
    void updateMeters(bool playing);
    void silenceMeters();

    // Actions.
    void cancelJob();
    void selectMode(const juce::String& mode);
    void showSettingsPage();
    void hideSettingsPage();
    void reprocess();
    // Builds the waveform overview of the processor's input file.
    void computeWaveform();

    void buildStrip(int i);
    void stripButtonClicked(juce::Component* panel);
    void layoutStrips(float unitScale);
    juce::PropertiesFile* settings();

    PexoraAudioProcessor& audioProcessor;
    const bool standalone;
    const int baseHeight;
    const float aspectRatio;
    juce::Font panelFont;
    CustomLookAndFeel mainLookAndFeel;
    CustomLookAndFeel panelLookAndFeel;
    WaveformPanel waveformPanel;
    TransportBar transportBar;
    std::array<std::unique_ptr<StemStrip>, numStems> stemStrips;
    juce::DrawableButton settingsButton { "Settings", juce::DrawableButton::ImageFitted };
    std::unique_ptr<SettingsComponent> settingsComponent;
    juce::Image noiseTexture, logoImage, kestrovaIcon;
    juce::AudioFormatManager formatManager;

    int stemFormatIndex = 0;
    bool settingsVisible = false;
    bool reprocessWasVisible = false;
    float meterLevels[numStems] = {};
    int stemCount = 0;
    juce::StringArray stemFileNameList;
    std::atomic<bool> shuttingDown { false };

    UpdateChecker updateChecker;
    std::unique_ptr<RecordTransport> transport;
    EditorJobView jobView;
    EditorDialogs dialogs;
    ProcessorJobTarget jobTarget;
    std::unique_ptr<JobClient> jobClient;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PexoraAudioProcessorEditor)
};
