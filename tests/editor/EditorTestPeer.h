/*
 * Binds references to an editor's private controls and state and forwards calls to its actions, so
 * a test can act on a window and then read what changed. The peer owns nothing, so the editor has
 * to outlive it. What the reference members show is live: a value read after an action is the
 * editor's current one, with no refresh step.
 */
#pragma once

#include "editor/PexoraAudioProcessorEditor.h"

// The tests' way into the window: its controls, the state of its transport,
// job view and settings page, and its private actions.
class PexoraAudioProcessorEditorTestPeer
{
public:
    // Dereferences e.transport, so the editor must be fully built first. The constructor only
    // binds and copies pointers, so a temporary peer is fine for one check, as in
    // EditorPeer(*w.editor).stemCount.
    PexoraAudioProcessorEditorTestPeer(PexoraAudioProcessorEditor& e)
        : editor(e), stemStrips(e.stemStrips), transportBar(e.transportBar), waveformPanel(e.waveformPanel),
          settingsComponent(e.settingsComponent), settingsButton(e.settingsButton), jobClient(e.jobClient),
          isProcessing(e.jobView.processing), hasProcessedAudio(e.jobView.processedAudio),
          processedMode(e.jobView.lastProcessedMode), lastAlertTitle(e.jobView.lastAlertTitle),
          lastAlertMessage(e.jobView.lastAlertMessage), recordArmed(e.transport->recordArmed),
          standaloneTransport(e.transport->standaloneTransport()), settingsVisible(e.settingsVisible),
          meterLevels(e.meterLevels), stemFormatIndex(e.stemFormatIndex), stemCount(e.stemCount)
    {
    }

    // Lets a peer be passed where a function takes the editor by reference. A const peer still
    // gives out a mutable editor, because constness does not reach through a reference member.
    operator PexoraAudioProcessorEditor&() const { return editor; }

    void playAudio() { editor.transport->pressed(); }
    void timerCallback() { editor.timerCallback(); }
    void showSettingsPage() { editor.showSettingsPage(); }
    void hideSettingsPage() { editor.hideSettingsPage(); }
    void selectMode(const juce::String& mode) { editor.selectMode(mode); }
    void exportAudio()
    {
        // Outside the standalone application this call does nothing, so no folder chooser opens.
        if (editor.standalone)
            editor.dialogs.chooseExportFolder();
    }
    void enableControls(bool enabled) { editor.enableControls(enabled); }
    void showAlert(const juce::String& title, const juce::String& message) { editor.jobView.showAlert(title, message); }
    void toggleModeDropdown() { editor.transportBar.toggleModeDropdown(); }
    bool isStandalone() const { return editor.standalone; }
    void stopTimer() { editor.stopTimer(); }

    // The window's own operations.
    bool isInterestedInFileDrag(const juce::StringArray& files) { return editor.isInterestedInFileDrag(files); }
    void filesDropped(const juce::StringArray& files, int x, int y) { editor.filesDropped(files, x, y); }
    bool keyPressed(const juce::KeyPress& key) { return editor.keyPressed(key); }
    juce::Rectangle<int> getLocalBounds() const { return editor.getLocalBounds(); }
    int getWidth() const { return editor.getWidth(); }
    int getHeight() const { return editor.getHeight(); }
    void setSize(int width, int height) { editor.setSize(width, height); }
    juce::Image createComponentSnapshot(juce::Rectangle<int> area) { return editor.createComponentSnapshot(area); }
    void addToDesktop(int flags) { editor.addToDesktop(flags); }
    void removeFromDesktop() { editor.removeFromDesktop(); }
    void setVisible(bool visible) { editor.setVisible(visible); }
    bool isShowing() const { return editor.isShowing(); }
    juce::ComponentPeer* getPeer() const { return editor.getPeer(); }

    PexoraAudioProcessorEditor& editor;
    std::array<std::unique_ptr<StemStrip>, PexoraAudioProcessorEditor::numStems>& stemStrips;
    TransportBar& transportBar;
    WaveformPanel& waveformPanel;
    // Bound to the owning pointer and not to the page, so a test can see it turn null once the
    // page is closed.
    std::unique_ptr<SettingsComponent>& settingsComponent;
    juce::DrawableButton& settingsButton;
    std::unique_ptr<JobClient>& jobClient;
    bool& isProcessing;
    bool& hasProcessedAudio;
    juce::String& processedMode;
    juce::String& lastAlertTitle;
    juce::String& lastAlertMessage;
    bool& recordArmed;
    // Unlike the references, this is a copy of the pointer, taken when the peer is made.
    StandaloneTransport* standaloneTransport;
    bool& settingsVisible;
    // A reference to the array itself, so writing an element changes the editor's own meter.
    float (&meterLevels)[PexoraAudioProcessorEditor::numStems];
    int& stemFormatIndex;
    int& stemCount;
};

using EditorPeer = PexoraAudioProcessorEditorTestPeer;
