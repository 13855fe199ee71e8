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

#include "editor/CustomDropdown.h"
#include "editor/CustomKnob.h"
#include "editor/CustomLookAndFeel.h"
#include "editor/CustomProgressBar.h"
#include "editor/CustomToggleButton.h"
#include "editor/DynamicsBoxComponent.h"
#include "editor/GateBoxComponent.h"
#include "editor/KestrovaBoxComponent.h"
#include "jobclient/ProcessorJobTarget.h"
#include "editor/SettingsComponent.h"
#include "editor/StandaloneTransport.h"
#include "editor/StripButtons.h"
#include "editor/TransportButton.h"
#include "editor/UpdateChecker.h"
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
                                   public juce::ScrollBar::Listener,
                                   public JobView
{
public:
    explicit PexoraAudioProcessorEditor(PexoraAudioProcessor& processor);
    ~PexoraAudioProcessorEditor() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;
    void scrollBarMoved(juce::ScrollBar*, double newRangeStart) override;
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
    void updateWaveformScrollBar();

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
    juce::String currentModeText() override { return modeValueLabel.getText(); }
    juce::StringArray stemFileNames() override { return stemFileNameList; }
    int stemFileFormat() override { return stemFormatIndex; }

    static constexpr int numStems = 7;
    static constexpr int baseWidth = 800;

    // ---- State shared with the tests ----
    double progressValue = 0.0;
    bool hasProcessedAudio = false;
    juce::TextButton loadButton { "Load Audio" };
    juce::TextButton exportButton { "Export" };
    bool waveformPressed = false;
    PexoraAudioProcessor& audioProcessor;
    const bool standalone;
    juce::Font panelFont;
    CustomLookAndFeel mainLookAndFeel;
    CustomLookAndFeel panelLookAndFeel;
    bool isProcessing = false;
    juce::ScrollBar waveformScrollBar { false };
    bool scrollBarDragging = false;
    CustomProgressBar progressBar { progressValue };
    TransportButton transportButton;
    std::array<CustomKnob, numStems> gainKnobs;
    std::array<std::unique_ptr<CustomToggleButton>, numStems> muteButtons, soloButtons;
    std::array<std::unique_ptr<GateButton>, numStems> gateButtons;
    std::array<std::unique_ptr<DynamicsButton>, numStems> dynamicsButtons;
    std::array<std::unique_ptr<KestrovaButton>, numStems> kestrovaButtons;
    std::array<std::unique_ptr<KestrovaBoxComponent>, numStems> kestrovaBoxes;
    std::array<std::unique_ptr<GateBoxComponent>, numStems> gateBoxes;
    std::array<std::unique_ptr<DynamicsBoxComponent>, numStems> dynamicsBoxes;
    std::array<juce::Label, numStems> stemLabels;
    std::unique_ptr<CustomDropdown> modeDropdown;
    juce::Label modeLabel, modeValueLabel;
    bool recordArmed = false;
    int blinkCounter = 0;
    int blinkPeriod = 20;
    juce::CriticalSection liveLock;
    juce::AudioBuffer<float> liveWaveform;
    int liveCount = 0;
    std::vector<float> waveformSamples;
    int stemFormatIndex = 0;
    bool selectionActive = false;
    int selectionStart = 0, selectionEnd = 0;
    bool dragStarted = false, selectionWasActive = false;
    juce::Point<int> mouseDownPosition;
    int visibleStart = 0, visibleEnd = 0;
    juce::Image noiseTexture;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, numStems> gainAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, numStems> muteAttachments,
        soloAttachments;

    struct ModeLabelMouseListener : public juce::MouseListener
    {
        explicit ModeLabelMouseListener(PexoraAudioProcessorEditor& o) : owner(o) {}
        void mouseUp(const juce::MouseEvent&) override { owner.toggleModeDropdown(); }
        PexoraAudioProcessorEditor& owner;
    };
    std::unique_ptr<ModeLabelMouseListener> modeLabelListener;

    int waveformSampleCount = 0;
    int playheadSample = -1;
    bool waveformReady = false;
    std::mutex waveformMutex;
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
    juce::TextButton reprocessButton { "Reprocess" };
    juce::String processedMode;
    int waveformPoints = 613;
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
    juce::PropertiesFile* settings();
    juce::Rectangle<int> waveformBand() const;
    void readLiveInput();
    void updateMeters(bool playing);
    void endOfRecording();
    // Standalone: Play that no block follows means no output device runs.
    void checkOutputDeviceRuns();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PexoraAudioProcessorEditor)
};
