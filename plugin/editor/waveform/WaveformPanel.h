#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/waveform/WaveformView.h"

// The waveform band beside the transport button. While the host records it
// shows the live input's peaks, read from the processor's live-input ring;
// otherwise the min/max overview of the input file with the playhead, and in
// the standalone application a selection the mouse draws, a zoom the wheel
// sets and a scroll bar beneath the band.
//
// The window places it from the transport button's bounds (setBand). The
// overview loads on whichever thread asks (loadOverview); everything else
// runs on the message thread.
class WaveformPanel : public juce::Component, private juce::ScrollBar::Listener
{
public:
    // Where the recording's input arrives (the processor's live-input ring).
    struct LiveInput
    {
        juce::AbstractFifo& fifo;
        const juce::AudioBuffer<float>& buffer;
        const std::atomic<bool>& recording; // the band shows the live peaks while this is set
    };

    WaveformPanel(bool standalone, LiveInput liveInput, juce::LookAndFeel& scrollBarLook);
    ~WaveformPanel() override;

    // Places the panel and its scroll bar (which the window holds as its own
    // child) for the transport button's bounds in a window of the given size and scale.
    void setBand(juce::Rectangle<int> transportBounds, int windowWidth, int windowHeight, float unitScale);

    // The band in the window's space as the mouse uses it.
    juce::Rectangle<int> bandInWindow() const;

    // Reads the file's samples into the overview and shows all of it. Any thread.
    void loadOverview(juce::AudioFormatManager& formats, const juce::File& file);
    void setReady(bool ready) { waveformReady = ready; }
    bool isReady() const { return waveformReady; }
    // The length the playhead and the scroll bar run over.
    void setSampleCount(juce::int64 count);
    int getSampleCount() const { return waveformSampleCount; }
    // Forgets the overview's length (a new recording starts).
    void restartAt(int playhead);

    // Live input: clears the peaks, and moves the ring's new blocks into them.
    void clearLive();
    void readLiveInput();

    void setPlayhead(int sample) { playheadSample = sample; }
    int getPlayhead() const { return playheadSample; }
    // Standalone playback: keeps the playhead in view unless the scroll bar is held.
    void followPlayhead();
    // The selection's start when playback has run past its end, else -1.
    int loopStartIfPastSelection() const;
    void clearSelection() { selectionActive = false; }
    // The start playback returns to: the selection's start, else 0.
    int returnPosition() const { return selectionActive && selectionStart < selectionEnd ? selectionStart : 0; }
    void updateScrollBar();

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    // Zooms at x (window space) when y lies in the band; the window hands on
    // the wheel events of its whole height range.
    void zoomAt(juce::Point<float> inWindow, float wheelDelta);

    // Standalone: a press in the band moves the playback there.
    std::function<void(int sample)> onSeek;

    const bool standalone;
    juce::ScrollBar scrollBar { false };
    bool scrollBarDragging = false;
    bool waveformPressed = false;
    int waveformPoints = 613;
    int liveCount = 0;

private:
    void scrollBarMoved(juce::ScrollBar*, double newRangeStart) override;
    int sampleAtX(float xInWindow) const;

    struct ScrollBarHold : juce::MouseListener
    {
        explicit ScrollBarHold(WaveformPanel& p) : panel(p) {}
        void mouseDown(const juce::MouseEvent&) override { panel.scrollBarDragging = true; }
        void mouseUp(const juce::MouseEvent&) override { panel.scrollBarDragging = false; }
        WaveformPanel& panel;
    } scrollBarHold { *this };

    LiveInput live;
    WaveformView::Band band;
    float unitScale = 1.0f, windowScale = 1.0f;

    juce::CriticalSection liveLock;
    juce::AudioBuffer<float> liveWaveform;

    std::mutex waveformMutex;
    std::vector<float> waveformSamples;
    int waveformSampleCount = 0;
    bool waveformReady = false;
    int visibleStart = 0, visibleEnd = 0;
    int playheadSample = -1;
    bool selectionActive = false;
    int selectionStart = 0, selectionEnd = 0;
    bool dragStarted = false, selectionWasActive = false;
    juce::Point<int> mouseDownPosition; // window space

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveformPanel)
};
