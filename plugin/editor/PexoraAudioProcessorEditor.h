#pragma once

#include <array>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/look/CustomLookAndFeel.h"
#include "editor/controls/CustomToggleButton.h"
#include "jobclient/ProcessorJobTarget.h"
#include "editor/settings/SettingsComponent.h"
#include "editor/transport/StandaloneTransport.h"
#include "editor/strip/StemStrip.h"
#include "editor/waveform/WaveformPanel.h"
#include "editor/transport/TransportBar.h"
#include "editor/settings/UpdateChecker.h"
#include "jobclient/JobClient.h"
#include "jobclient/JobView.h"

class PexoraAudioProcessor;

// The plug-in window: logo, transport (record in a host, play in the
// standalone application) with the job's progress bar and the waveform view,
// the mode selector, the seven stem strips with their gate, shaper and
// replacement panels, and the settings page. It owns the separation job
// client, the update checker and every window it opens, and ends them all
// before it goes.
class PexoraAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::FileDragAndDropTarget,
                                   public juce::Timer,
                                   public juce::ChangeListener,
                                   public juce::AudioProcessorValueTreeState::Listener,
                                   public JobView
{
public:
    explicit PexoraAudioProcessorEditor(PexoraAudioProcessor& processor);
    ~PexoraAudioProcessorEditor() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    bool hasStemsToExport() const;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void parameterChanged(const juce::String&, float) override {}

    // Controls and refresh.
    void enableControls(bool enabled) override;
    void updateStemNames();
    void updateKnobLabels();
    void updateComponentVisibility();
    void updateUIFromProcessor();
    void closeAllBoxes();
    void applyEnableControls(bool enabled);

    // Actions.
    void playAudio();
    void cancelJob();
    void chooseFile();
    void exportAudio();
    void selectMode(const juce::String& mode);
    void toggleModeDropdown();
    void showSettingsPage();
    void hideSettingsPage();
    void reprocess();

    // Waveform view.
    void computeWaveform() override;

    bool isStandalone() const { return standalone; }

    // JobView.
    void postToMessageThread(std::function<void()> call) override;
    void showBusy(bool busy) override;
    void showProgress(double value) override;
    void setProgressBarEnabled(bool enabled) override;
    void setTransportEnabled(bool enabled) override;
    void resetTransportAfterCancel() override;
    void showAlert(const juce::String& title, const juce::String& message) override;
    void setWaveformReady(bool ready) override;
    void showStemsLoaded(juce::int64 longestStemLength, const juce::String& processedMode) override;
    void repaintEditor() override { repaint(); }
    void showStemsUnloaded() override;
    juce::String currentModeText() override { return transportBar.currentMode(); }
    juce::StringArray stemFileNames() override { return stemFileNameList; }
    int stemFileFormat() override { return stemFormatIndex; }

    static constexpr int numStems = 7;
    static constexpr int baseWidth = 800;

    // ---- State shared with the tests ----
    bool hasProcessedAudio = false;
    PexoraAudioProcessor& audioProcessor;
    const bool standalone;
    juce::Font panelFont;
    CustomLookAndFeel mainLookAndFeel;
    CustomLookAndFeel panelLookAndFeel;
    bool isProcessing = false;
    WaveformPanel waveformPanel;
    TransportBar transportBar;
    std::array<std::unique_ptr<StemStrip>, numStems> stemStrips;
    bool recordArmed = false;
    int blinkCounter = 0;
    int blinkPeriod = 20;
    int stemFormatIndex = 0;
    juce::Image noiseTexture;

    bool settingsVisible = false;
    bool reprocessWasVisible = false;
    float meterLevels[numStems] = {};
    int stemCount = 0;
    bool wasRecording = false;
    juce::StringArray stemFileNameList;
    juce::Image logoImage, kestrovaIcon;
    float aspectRatio = 800.0f / 630.0f;
    std::atomic<bool> shuttingDown { false };
    juce::DrawableButton settingsButton { "Settings", juce::DrawableButton::ImageFitted };
    std::unique_ptr<SettingsComponent> settingsComponent;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::String processedMode;
    int baseHeight = 630;

    // Standalone play: ticks waited for the first block after Play (-1: not
    // waiting) and where the transport stood when Play was pressed.
    int playWaitTicks = -1;
    juce::int64 playStartPosition = 0;
    static constexpr int noDeviceTicks = 10;
    // The last alert the window showed (title and text).
    juce::String lastAlertTitle, lastAlertMessage;

    UpdateChecker updateChecker;
    ProcessorJobTarget jobTarget;
    std::unique_ptr<JobClient> jobClient;
    std::unique_ptr<StandaloneTransport> standaloneTransport;

private:
    void buildStrip(int i);
    void stripButtonClicked(juce::Component* panel);
    void layoutStrips(float H);
    juce::PropertiesFile* settings();
    void updateMeters(bool playing);
    void endOfRecording();
    // Standalone: Play that no block follows means no output device runs.
    void checkOutputDeviceRuns();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PexoraAudioProcessorEditor)
};
